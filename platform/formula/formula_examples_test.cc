// The documented behaviour of the language, as worked examples against one real stored note.
#include "platform/formula/formula_test_util.h"

namespace platform::formula_testing {
namespace {

using ExamplesTest = NoteTest;

TEST_F(ExamplesTest, WorkedExamplesGiveTheirDocumentedResults) {
  struct Case {
    const char* formula;
    const char* expected;
  } cases[] = {
      // Comparisons pair lists and are true when any pair holds.
      {R"("A":"B":"C" = "B":"C")", "1"},
      {R"("A":"B":"C" *= "D":"E")", "0"},
      {R"("A":"B" != "A")", "1"},
      {R"(!("A":"B" = "A"))", "0"},
      // Pair-wise arithmetic repeats the shorter list's last element; permuted takes every pair.
      {"1:2:3 + 10:20", "11:22:23"},
      {R"("x" *+ "1":"2")", R"("x1":"x2")"},
      {"1:2:3 *+ 10:20", "11:21:12:22:13:23"},
      // & and | share one level, left to right.
      {"1 | 0 & 0", "0"},
      // A missing item reads as "".
      {R"(@If(Dept = ""; "none"; Dept))", R"("none")"},
      {R"(@IsMember("jane@example.com"; SendTo))", "1"},
      {R"(@Contains(SendTo; "@EXAMPLE"))", "0"},
      {R"(@If(@Contains(Subject;"[nosign]");0;1))", "0"},
      {R"(Form = "Memo")", "1"},
      {R"(@Implode(@Name([CN]; SendTo); ", "))", R"("John Doe, jane")"},
      {R"(X := "CN=John B Goode/OU=Sales/OU=East/O=Acme/C=US"; @Name([OU1]; X) + "/" + @Name([ToKeyword]; X))",
       R"("East/US\Acme\East\Sales")"},
      {"@Name([Abbreviate]; SendTo[1])", R"("John Doe/Sales/Acme")"},
      {R"(@Name([Canonicalize]; "John B Goode/Sales/East/Acme/US"))",
       R"("CN=John B Goode/OU=Sales/OU=East/O=Acme/C=US")"},
      {R"(@Middle("North Carolina";"th";-2))", R"("or")"},
      {R"(@Word("a,b,c";",";-1))", R"("c")"},
      {R"(@RightBack("Lennard Wallace";" "))", R"("Wallace")"},
      {R"(@ReplaceSubstring("first";"first":"second";"second":"third"))", R"("third")"},
      {R"(@Matches("A big test";"a?test"))", "0"},
      {R"(@Matches("A big test";"a*test"))", "1"},
      {R"(@Text(Count):@Subset(SendTo;-1))", R"("3":"jane@example.com")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EvalOnNote(c.formula), c.expected) << c.formula;
  }
}

TEST_F(ExamplesTest, SelectDecidesWhetherTheNoteMatches) {
  Outcome r = Evaluate(R"(SELECT Form = "Memo" & Count > 5)", note());
  ASSERT_EQ(r.status, NOERROR);
  EXPECT_FALSE(r.matches);
  r = Evaluate(R"(SELECT Form = "Memo" & Count > 2)", note());
  EXPECT_TRUE(r.matches);
  // Without SELECT the value decides: a number when not 0, any text.
  EXPECT_FALSE(Evaluate(R"(@If(@Contains(Subject;"[nosign]");0;1))", note()).matches);
  EXPECT_TRUE(Evaluate(R"("abc")", note()).matches);
}

TEST_F(ExamplesTest, ResultsAreTypedAsTheServerTypesThem) {
  Outcome text = Evaluate(R"("abc")", note());
  EXPECT_EQ(text.result.type, TYPE_TEXT_LIST);
  Outcome texts = Evaluate("SendTo", note());
  EXPECT_EQ(texts.result.type, TYPE_TEXT_LIST);
  EXPECT_EQ(texts.result.value.text.size(), 2u);
  EXPECT_EQ(Evaluate("Count", note()).result.type, TYPE_NUMBER);
  EXPECT_EQ(Evaluate("Count:4", note()).result.type, TYPE_NUMBER_RANGE);
  EXPECT_EQ(Evaluate("[6/30/97]", note()).result.type, TYPE_TIME);
  EXPECT_EQ(Evaluate("[6/30/97]:[7/1/97]", note()).result.type, TYPE_TIME_RANGE);
  Outcome err = Evaluate("@Error", note());
  EXPECT_EQ(err.status, ERR_FORMULA_EVAL);
  EXPECT_EQ(err.result.type, TYPE_ERROR);

  // The item value of a result is the stored form of its type.
  std::vector<BYTE> value;
  ASSERT_EQ(FormulaResultToItemValue(texts.result, &value), NOERROR);
  ASSERT_EQ(NSFItemAppendValue(note(), ITEM_SUMMARY, "Copy", value), NOERROR);
  EXPECT_EQ(NSFItemGetTextList(note(), "Copy"),
            (std::vector<std::string>{"CN=John Doe/OU=Sales/O=Acme", "jane@example.com"}));
  ASSERT_EQ(FormulaResultToItemValue(Evaluate("Count * 2", note()).result, &value), NOERROR);
  ASSERT_EQ(NSFItemAppendValue(note(), ITEM_SUMMARY, "Twice", value), NOERROR);
  NUMBER n = 0;
  EXPECT_TRUE(NSFItemGetNumber(note(), "Twice", &n));
  EXPECT_EQ(n, 6);
  EXPECT_EQ(FormulaResultToItemValue(err.result, &value), ERR_ITEM_TYPE);
}

}  // namespace
}  // namespace platform::formula_testing
