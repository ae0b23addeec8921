// ASCII text helpers: blanks and trimming, case folding and case-insensitive comparison, hex
// digits. Every layer uses these one set of helpers (the platform, the extension's codecs, the
// tools), so that "case-insensitive" means one thing everywhere.
//
// Case folding here touches 'A'..'Z' and 'a'..'z' only. That is what protocol names need (header
// names, parameter keys, item names, charset labels), and it never changes a text's length or
// moves a byte: lower-casing non-ASCII text with a Unicode case mapping can ("İ" grows, "ß"
// upper-cases to "SS"), which would shift every offset found in the folded copy. The character
// templates serve UTF-8 (char) and UTF-16 (char16_t, ICU's UChar) texts alike.
//
// Header-only, constexpr where it can be; thread-safe (no state). Views returned point into the
// caller's text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// ---- character classes ----

// Space or horizontal tab.
template <class C>
constexpr bool IsAsciiBlank(C c) {
  return c == C(' ') || c == C('\t');
}
// Space, tab, CR or LF.
template <class C>
constexpr bool IsAsciiWhitespace(C c) {
  return IsAsciiBlank(c) || c == C('\r') || c == C('\n');
}
template <class C>
constexpr bool IsAsciiDigit(C c) {
  return c >= C('0') && c <= C('9');
}
template <class C>
constexpr bool IsAsciiAlpha(C c) {
  return (c >= C('a') && c <= C('z')) || (c >= C('A') && c <= C('Z'));
}
template <class C>
constexpr bool IsAsciiAlnum(C c) {
  return IsAsciiAlpha(c) || IsAsciiDigit(c);
}

// ---- trimming ----

// Without the spaces and tabs at both ends.
template <class C>
constexpr std::basic_string_view<C> TrimBlanks(std::basic_string_view<C> s) {
  while (!s.empty() && IsAsciiBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiBlank(s.back())) s.remove_suffix(1);
  return s;
}
constexpr std::string_view TrimBlanks(std::string_view s) {
  return TrimBlanks<char>(s);
}

// Without the spaces, tabs, CRs and LFs at both ends.
template <class C>
constexpr std::basic_string_view<C> Trim(std::basic_string_view<C> s) {
  while (!s.empty() && IsAsciiWhitespace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiWhitespace(s.back())) s.remove_suffix(1);
  return s;
}
constexpr std::string_view Trim(std::string_view s) {
  return Trim<char>(s);
}

// ---- case ----

template <class C>
constexpr C AsciiToLower(C c) {
  return (c >= C('A') && c <= C('Z')) ? C(c - C('A') + C('a')) : c;
}
template <class C>
constexpr C AsciiToUpper(C c) {
  return (c >= C('a') && c <= C('z')) ? C(c - C('a') + C('A')) : c;
}

inline std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiToLower(c);
  return out;
}
inline std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiToUpper(c);
  return out;
}

template <class C>
constexpr bool AsciiEqualsNoCase(std::basic_string_view<C> a, std::basic_string_view<C> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiToLower(a[i]) != AsciiToLower(b[i])) return false;
  }
  return true;
}
constexpr bool AsciiEqualsNoCase(std::string_view a, std::string_view b) {
  return AsciiEqualsNoCase<char>(a, b);
}

constexpr bool AsciiStartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && AsciiEqualsNoCase(s.substr(0, prefix.size()), prefix);
}
constexpr bool AsciiEndsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && AsciiEqualsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

// The first position at or after `from` where `needle` stands in `text` without regard to ASCII
// case, or npos. An empty needle is found at `from` (when from <= text.size()).
template <class C>
constexpr size_t AsciiFindNoCase(std::basic_string_view<C> text, std::basic_string_view<C> needle,
                                 size_t from = 0) {
  if (from > text.size() || needle.size() > text.size() - from) {
    return std::basic_string_view<C>::npos;
  }
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (AsciiEqualsNoCase(text.substr(i, needle.size()), needle)) return i;
  }
  return std::basic_string_view<C>::npos;
}
constexpr size_t AsciiFindNoCase(std::string_view text, std::string_view needle, size_t from = 0) {
  return AsciiFindNoCase<char>(text, needle, from);
}

// ---- hex digits ----

inline constexpr char kHexDigitsUpper[] = "0123456789ABCDEF";
inline constexpr char kHexDigitsLower[] = "0123456789abcdef";

// The value of a hex digit (either case), or -1.
template <class C>
constexpr int HexDigitValue(C c) {
  if (c >= C('0') && c <= C('9')) return static_cast<int>(c - C('0'));
  if (c >= C('a') && c <= C('f')) return static_cast<int>(c - C('a')) + 10;
  if (c >= C('A') && c <= C('F')) return static_cast<int>(c - C('A')) + 10;
  return -1;
}

// Appends the two hex digits of a byte, high digit first.
inline void AppendHexByte(std::string* out, unsigned char byte, bool upper = true) {
  const char* digits = upper ? kHexDigitsUpper : kHexDigitsLower;
  out->push_back(digits[byte >> 4]);
  out->push_back(digits[byte & 15]);
}

}  // namespace platform
