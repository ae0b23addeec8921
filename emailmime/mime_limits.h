// The named limits of the MIME structure scanner and the defects it records.
//
// Malformed mail is data: whatever cannot be parsed as structure stays as body bytes, so the
// message's bytes are never lost. The limits bound the work on hostile input; passing one is
// recorded as a defect and the rest is kept as body bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace emailmime {

// Nested multiparts deeper than this are kept as one body part (their inner boundaries as data).
inline constexpr size_t kMaxMimeDepth = 32;
// Parts per message; what follows the last one stays in its body. The extension counts parts in
// 16 bits; a real message has dozens.
inline constexpr size_t kMaxParts = 2000;
// The top-level header block; lines past it are kept as body bytes.
inline constexpr size_t kMaxHeaderBlockBytes = 1024 * 1024;
// The header block of one part (and the top-level MIME fields). Kept well below the 65535 bytes
// of a part item so that boundary, headers and an object file name always fit one item.
inline constexpr size_t kMaxPartHeaderBytes = 32 * 1024;
// A line longer than this is never taken for a boundary line.
inline constexpr size_t kMaxBoundaryLineBytes = 1024;

// Defects of the structure (bit mask); each is recorded once per message. Bits 9 and up belong
// to the callers (mailconv.h records header-field defects there).
enum MimeDefect : uint32_t {
  kDefectNoHeaderSeparator = 1u << 0,     // header block not ended by an empty line
  kDefectHeaderBlockTooLarge = 1u << 1,   // kMaxHeaderBlockBytes passed
  kDefectPartHeadersTooLarge = 1u << 2,   // kMaxPartHeaderBytes passed (part kept as body)
  kDefectNoBoundary = 1u << 3,            // multipart without a boundary parameter
  kDefectNoStartBoundary = 1u << 4,       // multipart whose boundary never occurs
  kDefectMissingCloseBoundary = 1u << 5,  // a multipart ended without "--boundary--"
  kDefectTooDeep = 1u << 6,               // kMaxMimeDepth passed
  kDefectTooManyParts = 1u << 7,          // kMaxParts passed
  kDefectBadHeaderLine = 1u << 8,         // header line neither field nor continuation
};

}  // namespace emailmime
