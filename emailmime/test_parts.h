// Test support: a message held as MimeParts straight from its bytes, one part per Body item as
// the mail conversion stores them, without a note. For the part model's and the insertion's tests.
//
// Thread-safety: plain functions. Lifetimes: the parts own copies of the bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "emailmime/mime_parts.h"
#include "emailmime/mime_scan.h"

namespace emailmime {

inline std::vector<MIMESTRUCT> Split(std::string_view eml) {
  const ScannedMessage scan = ScanMessage(eml);
  std::vector<MIMESTRUCT> out;
  for (size_t i = 0; i < scan.parts.size(); ++i) {
    const ScannedPart& s = scan.parts[i];
    MIMESTRUCT p;
    p.header.PartType = static_cast<platform::BYTE>(s.kind);
    p.boundary = eml.substr(s.begin, s.boundary_len);
    p.headers = i == 0 ? scan.root_headers
                       : std::string(eml.substr(s.begin + s.boundary_len, s.headers_len));
    p.body = std::string(eml.substr(s.begin + s.boundary_len + s.headers_len, s.body_len));
    if (!p.boundary.empty()) p.header.Flags |= platform::MIME_PART_HAS_BOUNDARY;
    if (!p.headers.empty()) p.header.Flags |= platform::MIME_PART_HAS_HEADERS;
    out.push_back(std::move(p));
  }
  return out;
}

inline MimeParts Parts(std::string_view eml) {
  MimeParts parts;
  for (MIMESTRUCT& p : Split(eml)) parts.AddMimePartEnd(std::move(p));
  return parts;
}

}  // namespace emailmime
