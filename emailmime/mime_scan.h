// The MIME structure scanner: splits a message into its top-level header block and the parts that
// become Body items, without copying or changing a byte. It works line by line with a stack of
// the open multiparts' boundaries (no recursion), so hostile nesting costs no stack.
//
// The parts cover the body without gap or overlap: part 0 (the root) starts right after the
// header block and each part ends where the next one's boundary line starts, so the header
// block followed by the parts' bytes in order is the message again.
//
// Thread-safety: plain functions; no state. Lifetimes: results hold offsets, not views.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace emailmime {

// The stored part types (the MIME part item's type byte).
enum class PartKind : uint8_t { kProlog = 1, kBody = 2, kEpilog = 3 };

struct ScannedPart {
  PartKind kind = PartKind::kBody;
  size_t begin = 0;  // offset of the boundary line (the root: of its body)
  size_t boundary_len = 0;
  size_t headers_len = 0;  // in the message; the root's headers are ScannedMessage::root_headers
  size_t body_len = 0;
  size_t depth = 0;  // 0 for the root, 1 for its children, ...
  size_t end() const { return begin + boundary_len + headers_len + body_len; }
};

struct ScannedMessage {
  size_t header_block_len = 0;  // the raw top-level header block is message[0, this)
  std::string root_headers;     // RootPartHeaders() of that block, or empty (see below)
  std::vector<ScannedPart> parts;
  uint32_t defects = 0;  // MimeDefect bits (mime_limits.h)
};

// Scans a message. Never fails: a structure that cannot be followed ends as body bytes of the
// part in which it was found. The root headers are empty when the top-level header block had to
// be cut at kMaxHeaderBlockBytes or its MIME fields pass kMaxPartHeaderBytes (the body is then
// not split into parts).
ScannedMessage ScanMessage(std::string_view message);

}  // namespace emailmime
