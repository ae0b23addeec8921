// The MIME part item: one part of a MIME message, stored as an item of type TYPE_MIME_PART (25)
// whose data is the MIME_PART header followed by the part's boundary, headers and body.
//
// MIME_PART (20 bytes, after the item's type word):
//   Offset  Size  Description
//   0       1     version (2 for parts we write)
//   1       1     spare, kept as read
//   2       4     flags: MIME_PART_HAS_BOUNDARY 0x01, MIME_PART_HAS_HEADERS 0x02,
//                 MIME_PART_BODY_IN_DBOBJECT 0x04, MIME_PART_SHARED_DBOBJECT 0x08
//   6       1     part type: 1 prolog, 2 body, 3 epilog, 4 retrieve information, 5 message
//   7       1     spare, kept as read
//   8       2     byte count: boundary + headers + body that follow
//   10      2     boundary length
//   12      2     headers length
//   14      2     spare, kept as read
//   16      4     spare, kept as read
//   20      n     boundary text ("--" boundary CR LF), header lines (each ending CR LF, an empty
//                 line after the last), body: byte count - boundary length - headers length
//                 bytes. With MIME_PART_BODY_IN_DBOBJECT the body is the file name of the $FILE
//                 object that holds the real body.
//
// The byte count is 16-bit, so the variable data of a stored part never passes 65535 bytes;
// larger bodies live in a database object. Thread-safe; views point into the caller's input.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "platform/ods/ods.h"

namespace platform {

enum : DWORD {
  MIME_PART_HAS_BOUNDARY = 0x00000001,
  MIME_PART_HAS_HEADERS = 0x00000002,
  MIME_PART_BODY_IN_DBOBJECT = 0x00000004,
  MIME_PART_SHARED_DBOBJECT = 0x00000008,
};

enum : BYTE {
  MIME_PART_PROLOG = 1,
  MIME_PART_BODY = 2,
  MIME_PART_EPILOG = 3,
  MIME_PART_RETRIEVE_INFO = 4,
  MIME_PART_MESSAGE = 5,
};

inline constexpr BYTE MIME_PART_VERSION = 2;

struct MIME_PART {
  static constexpr OdsType kOdsType = ODS_MIME_PART;
  BYTE Version = MIME_PART_VERSION;
  BYTE Spare0 = 0;
  DWORD Flags = 0;
  BYTE PartType = MIME_PART_BODY;
  BYTE Spare1 = 0;
  WORD ByteCount = 0;
  WORD BoundaryLen = 0;
  WORD HeadersLen = 0;
  WORD Spare2 = 0;
  DWORD Spare3 = 0;
  friend bool operator==(const MIME_PART&, const MIME_PART&) = default;
};
template <class IO>
void OdsVisit(IO& io, MIME_PART& s) {
  io(s.Version);
  io(s.Spare0);
  io(s.Flags);
  io(s.PartType);
  io(s.Spare1);
  io(s.ByteCount);
  io(s.BoundaryLen);
  io(s.HeadersLen);
  io(s.Spare2);
  io(s.Spare3);
}

// One part split into its pieces (views into the input).
struct MimePartView {
  MIME_PART header;
  std::string_view boundary;
  std::string_view headers;
  std::string_view body;
};

// Splits the data of a MIME part item (after the type word). ERR_ODS_SHORT when the data ends
// before the header or the byte count; ERR_ODS_BAD when the boundary and header lengths add up
// to more than the byte count. Bytes after the byte count are ignored.
[[nodiscard]] STATUS MimePartSplit(std::span<const BYTE> data, MimePartView* out);
// The same for a whole item value; ERR_ITEM_TYPE when its type word is not TYPE_MIME_PART.
[[nodiscard]] STATUS MimePartSplitValue(std::span<const BYTE> value, MimePartView* out);

// Appends a part: `header` with its byte count, boundary length and headers length set from the
// texts (flags, type, version and spares as given), then the texts. With `with_type_word` the
// TYPE_MIME_PART word comes first (a whole item value). ERR_ODS_TOO_LARGE, with nothing
// appended, when the texts pass 65535 bytes together.
[[nodiscard]] STATUS AppendMimePart(const MIME_PART& header, std::string_view boundary,
                                    std::string_view headers, std::string_view body,
                                    bool with_type_word, std::vector<BYTE>* out);
// The same with the body given in pieces, written one after the other (a body edited in place
// of being copied whole first).
[[nodiscard]] STATUS AppendMimePart(const MIME_PART& header, std::string_view boundary,
                                    std::string_view headers,
                                    std::span<const std::string_view> body, bool with_type_word,
                                    std::vector<BYTE>* out);

}  // namespace platform
