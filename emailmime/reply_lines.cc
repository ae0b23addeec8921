/*
 * Implements the line tests of reply_lines.h on one visible line: a header field's kind, an
 * attribution line (whole, or the first half of a wrapped one), a line that introduces a quote,
 * and a three-part line pattern. Letters are compared with ASCII case folding only, and word
 * boundaries come from ICU's u_isalnum, so a word inside a longer word never counts.
 */
#include "emailmime/reply_lines.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

namespace emailmime::reply {

namespace {

char16_t FoldAscii(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// `word` at `at` in `s`, its ASCII letters compared without regard to case.
bool FoldedAt(std::u16string_view s, size_t at, std::u16string_view word) {
  if (at + word.size() > s.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (FoldAscii(s[at + i]) != FoldAscii(word[i])) return false;
  return true;
}

bool IsWordChar(char16_t c) {
  return u_isalnum(c) != 0;
}

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// A date or a time: two numbers joined by "/", ".", ":" or "-" ("6:26", "04/02/2012",
// "17.03.2021"), or a year of four digits ("22 Aug 2015").
bool HasDateOrTime(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    // Only the first digit of a number starts a check, so each number is judged once, from its
    // start.
    if (!IsDigit(s[i]) || (i > 0 && IsDigit(s[i - 1]))) continue;
    size_t j = i;
    while (j < s.size() && IsDigit(s[j])) ++j;
    // For "22 Aug 2015," the digits span four places and open with 2, and "," is no word
    // character, so this is a year; "20150" and "3015" are not.
    const bool year =
        j - i == 4 && (s[i] == u'1' || s[i] == u'2') && (j == s.size() || !IsWordChar(s[j]));
    // For "6:26", j stops at ":" and s[j + 1] is "2", so the number is joined; a trailing "6:"
    // alone is not, as the bound on j + 1 shows.
    const bool joined = j + 1 < s.size() &&
                        (s[j] == u'/' || s[j] == u'.' || s[j] == u':' || s[j] == u'-') &&
                        IsDigit(s[j + 1]);
    if (year || joined) return true;
    i = j;
  }
  return false;
}

bool HasWroteWord(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (i > 0 && IsWordChar(s[i - 1])) continue;
    for (std::u16string_view w : WroteWords()) {
      if (FoldedAt(s, i, w) && (i + w.size() == s.size() || !IsWordChar(s[i + w.size()])))
        return true;
    }
  }
  return false;
}

std::u16string_view StripDashes(std::u16string_view s) {
  while (!s.empty() && (s.front() == u'-' || IsBlank(s.front()))) s.remove_prefix(1);
  return s;
}

// Per ASCII character, whether a word of AttributionStart opens with it.
const std::array<bool, 128>& AttributionFirstLetters() {
  // Built once; first letters of U+0080 and above are not recorded, so MayStartAttribution sends
  // every such line to the full word search.
  static const std::array<bool, 128> letters = [] {
    std::array<bool, 128> out{};
    for (std::u16string_view w : AttributionStart())
      if (w.front() < 128) out[w.front()] = true;
    return out;
  }();
  return letters;
}

// `s` opens with `word` as a whole word (exact case).
bool OpensWith(std::u16string_view s, std::u16string_view word) {
  return !word.empty() && s.starts_with(word) &&
         (s.size() == word.size() || !IsWordChar(s[word.size()]));
}

}  // namespace

HeaderFieldKind FieldKind(std::u16string_view line) {
  if (!MayOpenField(line)) return kFieldNone;
  size_t colon = 0;
  while (!IsColon(line[colon])) ++colon;
  if (colon == 0) return kFieldNone;
  for (const HeaderFieldName& f : HeaderFieldNames()) {
    // The first entry whose name, case-folded, opens the line and is followed only by blanks up to
    // the colon wins: "Envoyé : ..." passes with one blank.
    if (f.name.size() > colon || !FoldedAt(line, 0, f.name)) continue;
    size_t i = f.name.size();
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == colon) return f.kind;
  }
  return kFieldNone;
}

bool IsAttribution(std::u16string_view line) {
  line = StripDashes(line);
  return line.size() <= kMaxHeaderLine && EndsWithColon(line) && HasDateOrTime(line) &&
         HasWroteWord(line);
}

bool MayStartAttribution(std::u16string_view line) {
  line = StripDashes(line);
  if (line.empty()) return false;
  // The opening first: it rules out most lines at once, the verb search reads the whole line.
  const char16_t first = line.front();
  bool opens = IsDigit(first);
  if (!opens && (first >= 128 || AttributionFirstLetters()[first])) {
    for (std::u16string_view w : AttributionStart()) opens = opens || OpensWith(line, w);
  }
  // A line holding its own verb would be a whole attribution, not the first half of a wrapped one.
  return opens && !HasWroteWord(line);
}

bool IntroducesQuote(std::u16string_view line) {
  return line.size() <= kMaxHeaderLine && HasDateOrTime(line) &&
         (EndsWithColon(line) || line.find(u'@') != std::u16string_view::npos);
}

bool MatchesPattern(std::u16string_view line, std::u16string_view start, std::u16string_view middle,
                    std::u16string_view end) {
  // With start "Op", middle "om" and end "schreef", "Op 5 mei om 10:00 schreef Ann:" matches: each
  // part is searched after the one before.
  if (start.empty() || line.empty() || line.front() != start.front() || !OpensWith(line, start))
    return false;
  const size_t q = line.find(middle, start.size());
  if (q == std::u16string_view::npos) return false;
  return line.find(end, q + middle.size()) != std::u16string_view::npos;
}

}  // namespace emailmime::reply
