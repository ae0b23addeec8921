// Formula values to and from stored item values.
#include <gtest/gtest.h>

#include "platform/formula/formula_test_util.h"
#include "platform/storage/nsf.h"

namespace platform::formula_testing {
namespace {

TEST(FormulaValueTest, RoundTripsEveryTypeAndCutValuesAreRefused) {
  TIMEDATE t1{{100, 2450000}}, t2{{TIMEDATE_ALLDAY, 2450001}};
  const FormulaValue values[] = {
      FormulaValue::Text("line1\nline2 \xC3\xA9"),
      FormulaValue::TextList({"a", "", "ccc"}),
      FormulaValue::Number(-2.5),
      FormulaValue::NumberList({1, 2, 3}),
      FormulaValue::Time(t1),
      FormulaValue::TimeList({t1, t2}),
  };
  for (const FormulaValue& v : values) {
    for (bool scalar : {false, true}) {
      std::vector<BYTE> item;
      ASSERT_EQ(EncodeFormulaValue(v, scalar, &item), NOERROR);
      FormulaValue back;
      ASSERT_EQ(DecodeFormulaValue(item, &back), NOERROR);
      EXPECT_EQ(Show(back), Show(v));
      // Every shorter cut either still decodes (a text is any number of bytes) or is refused.
      for (size_t cut = 0; cut < item.size(); ++cut) {
        STATUS st = DecodeFormulaValue(std::span<const BYTE>(item.data(), cut), &back);
        EXPECT_TRUE(st == NOERROR || st == ERR_BAD_VALUE) << Show(v) << " cut at " << cut;
      }
    }
  }
  // A line break is stored the way text items keep it: as a NUL.
  std::vector<BYTE> item;
  ASSERT_EQ(EncodeFormulaValue(FormulaValue::Text("a\r\nb\nc"), true, &item), NOERROR);
  EXPECT_EQ(std::string(item.begin() + 2, item.end()), std::string("a\0b\0c", 5));
  EXPECT_EQ(EncodeFormulaValue(FormulaValue::Error("x"), true, &item), ERR_ITEM_TYPE);
  EXPECT_EQ(EncodeFormulaValue(FormulaValue::Text(std::string(70000, 'x')), false, &item),
            ERR_ITEM_TOO_LARGE);
}

using DamagedFieldTest = NoteTest;

TEST_F(DamagedFieldTest, ADamagedFieldReadsAsAnErrorValue) {
  const BYTE damaged[] = {0x01, 0x05, 0x09, 0x00, 0x05};  // a text list claiming 9 entries
  ASSERT_EQ(NSFItemAppendValue(note(), 0, "Broken", damaged), NOERROR);
  EXPECT_EQ(EvalOnNote("Broken"), "error: Field Broken is damaged and cannot be read");
  EXPECT_EQ(EvalOnNote("@IsError(Broken)"), "1");
}

}  // namespace
}  // namespace platform::formula_testing
