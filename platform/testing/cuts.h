// Test support for incremental codecs and parsers: the ways to hand one input over in pieces.
// A codec must give the same result however its input was cut.
#pragma once

#include <string_view>
#include <vector>

namespace platform::testing {

// The input whole, cut in two at every position, and one byte at a time. Views point into `in`.
inline std::vector<std::vector<std::string_view>> Splits(std::string_view in) {
  std::vector<std::vector<std::string_view>> out;
  out.push_back({in});
  for (size_t cut = 0; cut <= in.size(); ++cut) out.push_back({in.substr(0, cut), in.substr(cut)});
  std::vector<std::string_view> bytes;
  for (size_t i = 0; i < in.size(); ++i) bytes.push_back(in.substr(i, 1));
  out.push_back(bytes);
  return out;
}

}  // namespace platform::testing
