// A plain base64 encoder for tests, written apart from platform/base/base64.h: what that codec is
// checked against, and how tests make encoded bodies without going through the code they test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::testing {

// `bytes` in base64, in lines of `line_length` characters (0: one line) each followed by CR LF
// when full, or every line with `end_every_line` (the last one too).
inline std::string ReferenceBase64(std::string_view bytes, size_t line_length = 0,
                                   bool end_every_line = false) {
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string chars;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = 0;
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    for (size_t k = 0; k < 3; ++k)
      v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) chars += k <= n ? kChars[(v >> (18 - 6 * k)) & 63] : '=';
  }
  if (line_length == 0) return chars;
  std::string out;
  for (size_t i = 0; i < chars.size(); i += line_length) {
    out += chars.substr(i, line_length);
    if (end_every_line || i + line_length <= chars.size()) out += "\r\n";
  }
  return out;
}

}  // namespace platform::testing
