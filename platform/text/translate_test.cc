/*
 * Tests OSTranslate and the unbounded helpers. They cover round trips through LMBCS for ASCII,
 * Latin-1, CJK, Cyrillic and a character outside the BMP, output cut at the capacity on character
 * boundaries, substitution for invalid UTF-8, and where LmbcsCutLength places its cuts.
 */
#include "platform/text/translate.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

std::string Translate(WORD mode, const std::string& in, WORD cap) {
  // The buffer is prefilled with 0xEE so that any byte counted in the result but never written
  // would show; resize then keeps only the n bytes OSTranslate reports.
  std::string out(cap, '\xEE');
  WORD n = OSTranslate(mode, in.data(), static_cast<WORD>(in.size()), out.data(), cap);
  out.resize(n);
  return out;
}

// Writes a UTF-16 string in the little-endian byte order that OS_TRANSLATE_LMBCS_TO_UNICODE
// produces.
std::string Utf16Le(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

TEST(TranslateTest, RoundTripsThroughLmbcs) {
  const std::string samples[] = {
      "plain ascii\r\nwith tab\t",
      "Gr\xC3\xBC\xC3\x9F"
      "e aus M\xC3\xBCnchen",                              // Latin-1 range
      "\xE4\xB8\xAD\xE6\x96\x87 text",                     // CJK
      "\xF0\x9F\x98\x80 emoji",                            // outside the BMP
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",  // Cyrillic
  };
  for (const std::string& s : samples) {
    std::string lmbcs = Utf8ToLmbcs(s);
    EXPECT_EQ(LmbcsToUtf8(lmbcs), s);
    // A capacity of 1000 exceeds every sample's output, so these round trips are never cut.
    EXPECT_EQ(Translate(OS_TRANSLATE_LMBCS_TO_NATIVE,
                        Translate(OS_TRANSLATE_UTF8_TO_LMBCS, s, 1000), 1000),
              s);
    icu::UnicodeString u = LmbcsToUnicode(lmbcs);
    EXPECT_EQ(UnicodeToLmbcs(u), lmbcs);
    std::string u16 = Translate(OS_TRANSLATE_LMBCS_TO_UNICODE, lmbcs, 1000);
    EXPECT_EQ(Translate(OS_TRANSLATE_UNICODE_TO_LMBCS, u16, 1000), lmbcs);
  }
  // Latin-1 letters take one LMBCS byte (code page 850), not a group prefix.
  EXPECT_EQ(Utf8ToLmbcs("\xC3\xA9").size(), 1u);
  // Control characters other than TAB, CR, LF are group-prefixed in LMBCS.
  EXPECT_EQ(Utf8ToLmbcs("\x01"), std::string("\x0F\x21", 2));
  EXPECT_EQ(LmbcsToUtf8(std::string("\x0F\x21", 2)), "\x01");
}

TEST(TranslateTest, OutputIsCutAtTheCapacityOnACharacterBoundary) {
  std::string cjk = "\xE4\xB8\xAD\xE6\x96\x87";  // two characters, 3 UTF-8 bytes each
  // Capacity 5 holds the first character's three UTF-8 bytes but not the second's; capacity 2
  // holds neither.
  EXPECT_EQ(Translate(OS_TRANSLATE_LMBCS_TO_NATIVE, Utf8ToLmbcs(cjk), 5), "\xE4\xB8\xAD");
  EXPECT_EQ(Translate(OS_TRANSLATE_LMBCS_TO_NATIVE, Utf8ToLmbcs(cjk), 2), "");
  // Four bytes of LMBCS output decode back to the first CJK character only.
  std::string lm = Translate(OS_TRANSLATE_UTF8_TO_LMBCS, cjk, 4);
  EXPECT_EQ(LmbcsToUtf8(lm), "\xE4\xB8\xAD");
  EXPECT_EQ(Translate(OS_TRANSLATE_UTF8_TO_LMBCS, "abcdef", 4), "abcd");
  // A surrogate pair is never split.
  std::string emoji = Utf8ToLmbcs("\xF0\x9F\x98\x80");
  EXPECT_EQ(Translate(OS_TRANSLATE_LMBCS_TO_UNICODE, emoji, 3), "");
  EXPECT_EQ(Translate(OS_TRANSLATE_LMBCS_TO_UNICODE, emoji, 4), Utf16Le(u"\U0001F600"));
  // Capacity 3 has room for one whole UTF-16 unit, so "ab" yields only "a".
  EXPECT_EQ(Translate(OS_TRANSLATE_LMBCS_TO_UNICODE, "ab", 3), Utf16Le(u"a"));
  // Zero capacity, null input and unknown modes write nothing.
  char out[4];
  EXPECT_EQ(OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, "abc", 3, out, 0), 0);
  EXPECT_EQ(OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, nullptr, 3, out, 4), 0);
  EXPECT_EQ(OSTranslate(99, "abc", 3, out, 4), 0);
}

TEST(TranslateTest, InvalidUtf8BecomesSubstitutionNotFailure) {
  std::string lm = Utf8ToLmbcs(
      "a\xFF"
      "b");
  std::string back = LmbcsToUtf8(lm);
  EXPECT_EQ(back.front(), 'a');
  EXPECT_EQ(back.back(), 'b');
  // The invalid byte becomes a substitution character, which takes bytes of its own between 'a'
  // and 'b'.
  EXPECT_GT(back.size(), 2u);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(TranslateTest, LmbcsCutNeverSplitsACharacter) {
  std::string lm = Utf8ToLmbcs(
      "a\xE4\xB8\xAD"
      "b");  // 'a', a CJK character, 'b'
  ASSERT_GT(lm.size(), 3u);
  // 'b' is the last LMBCS byte, so cjk_end is the offset where the CJK character ends.
  size_t cjk_end = lm.size() - 1;
  EXPECT_EQ(LmbcsCutLength(lm, 100), lm.size());
  EXPECT_EQ(LmbcsCutLength(lm, 1), 1u);
  // Every cap that falls inside the CJK character's bytes keeps only 'a'.
  for (size_t cap = 1; cap < cjk_end; ++cap) EXPECT_EQ(LmbcsCutLength(lm, cap), 1u) << cap;
  EXPECT_EQ(LmbcsCutLength(lm, cjk_end), cjk_end);
  // Text that is all plain is cut by byte count.
  EXPECT_EQ(LmbcsCutLength("abcdef", 3), 3u);
}

}  // namespace
}  // namespace platform
