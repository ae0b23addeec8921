#include "platform/text/collation.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

icu::UnicodeString U(const char* utf8) {
  return icu::UnicodeString::fromUTF8(utf8);
}

// The collation library is loaded on first use: a collator that could not be had would leave
// every caller on code point order, where "B" sorts before "a".
TEST(CollatorTest, OrdersByTheRootCollationAtTheAskedStrength) {
  std::unique_ptr<Collator> tertiary = Collator::Open(Collator::Strength::kTertiary, true);
  std::unique_ptr<Collator> secondary = Collator::Open(Collator::Strength::kSecondary);
  ASSERT_NE(tertiary, nullptr);
  ASSERT_NE(secondary, nullptr);
  struct Case {
    const char* a;
    const char* b;
    int tertiary;   // lower case first
    int secondary;  // case ignored, accents not
  } cases[] = {
      {"a", "B", -1, -1},        {"a", "A", -1, 0},    {"A", "a", 1, 0},
      {"e", "\xC3\xA9", -1, -1}, {"abc", "abc", 0, 0}, {"zebra", "Zebra", -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tertiary->Compare(U(c.a), U(c.b)), c.tertiary) << c.a << " " << c.b;
    EXPECT_EQ(secondary->Compare(U(c.a), U(c.b)), c.secondary) << c.a << " " << c.b;
  }

  // Sort keys order as Compare does, end in the collator's 0x00 and append to what is there.
  std::string upper = "x", lower = "x", accented = "x";
  secondary->AppendSortKey(U("ABC"), &upper);
  secondary->AppendSortKey(U("abc"), &lower);
  secondary->AppendSortKey(U("\xC3\xA1"
                             "bc"),
                           &accented);
  EXPECT_EQ(upper, lower);
  EXPECT_LT(lower, accented);
  EXPECT_EQ(lower.front(), 'x');
  EXPECT_EQ(lower.back(), '\0');
}

}  // namespace
}  // namespace platform
