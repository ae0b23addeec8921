/*
 * Checks that the ASCII helpers trim, fold case, compare and search on ASCII bytes only, over both
 * 8-bit and UTF-16 views, and that hex digits parse and append as the tests expect.
 */
#include "platform/base/ascii.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Ascii, TrimsAndFoldsAsciiOnly) {
  EXPECT_EQ(Trim(" \t\r\nx y\r\n "), "x y");
  // TrimBlanks drops spaces and tabs only, so the CR LF before the final blank stays, unlike Trim
  // above.
  EXPECT_EQ(TrimBlanks(" \tx\r\n "), "x\r\n");
  EXPECT_EQ(Trim(std::u16string_view(u"  é ")), u"é");
  // Non-ASCII letters keep their bytes (and so every offset stays where it was).
  EXPECT_EQ(AsciiLower("ÄBC straße İ"), "Äbc straße İ");
  EXPECT_EQ(AsciiUpper("äbc ß"), "äBC ß");
  EXPECT_TRUE(AsciiEqualsNoCase("Content-Type", "content-TYPE"));
  EXPECT_FALSE(AsciiEqualsNoCase("Ä", "ä"));
  EXPECT_TRUE(AsciiStartsWithNoCase("X-Mailer", "x-"));
  EXPECT_TRUE(AsciiEndsWithNoCase("logo.GIF", ".gif"));
  EXPECT_EQ(AsciiFindNoCase("a NAME=x name=y", "name="), 2u);
  // Starting at 3 passes over the match at 2, so the lowercase "name=" at 9 is found.
  EXPECT_EQ(AsciiFindNoCase("a NAME=x name=y", "name=", 3), 9u);
  EXPECT_EQ(AsciiFindNoCase("ab", "abc"), std::string_view::npos);
  // Offsets count UTF-16 units: Ö is one unit, so "KEY=" starts at 3.
  EXPECT_EQ(AsciiFindNoCase(std::u16string_view(u"Öl KEY=1"), std::u16string_view(u"key=")), 3u);
}

TEST(Ascii, HexDigits) {
  const std::pair<char, int> digits[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'F', 15},
                                         {'g', -1}, {'G', -1}, {' ', -1}, {'\xC3', -1}};
  for (auto [c, v] : digits) EXPECT_EQ(HexDigitValue(c), v) << c;
  std::string out;
  AppendHexByte(&out, 0xAF);
  // With upper false the letter comes out lowercase, giving "0c" after "AF".
  AppendHexByte(&out, 0x0c, /*upper=*/false);
  EXPECT_EQ(out, "AF0c");
}

}  // namespace
}  // namespace platform
