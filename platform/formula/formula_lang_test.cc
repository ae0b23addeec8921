// The language itself: precedence, list rules, types and their errors, variables and fields,
// control flow, and what the compiler rejects (with where).
#include "platform/formula/formula_test_util.h"
#include "platform/text/translate.h"

namespace platform::formula_testing {
namespace {

// ExpectAll pairs each formula with its shown result. "3 * 2 *+ 1:2" gives 7:8, so it groups as (3
// * 2) *+ (1:2): 6+1 and 6+2.
TEST(FormulaLanguageTest, PrecedenceAndAssociativity) {
  ExpectAll({
      {"2 + 3 * 4", "14"},
      {"(2 + 3) * 4", "20"},
      {"10 - 4 - 3", "3"},
      {"-1:2", "-1:-2"},  // ':' binds tighter than unary minus
      {"1:2:(-3)", "1:2:-3"},
      {"(1:2:3)[2]", "2"},
      {"!3 = 1", "1"},  // '!' applies to the whole comparison: !(3 = 1), not (!3) = 1
      {R"(!"a" = "a")", "0"},
      {"1 = 1 & 0", "0"},
      {"0 & 1 | 1", "1"},  // (0 & 1) | 1
      {"1 | 0 & 0", "0"},  // (1 | 0) & 0
      {"2 < 3 = 1", "1"},  // comparisons chain left to right
      {"3 * 2 *+ 1:2", "7:8"},
      {"1.5E2 + .5", "150.5"},
  });
}

// Lists of unequal length pair up element by element, with the shorter list's last element
// repeated: 1:2 * 2:3:4 is 1*2, 2*3, 2*4 = 2:6:8. A list comparison is true when any pair holds.
// The permuted forms combine every element with every other. @Elements("") is 0, but @Count("") is
// 1.
TEST(FormulaLanguageTest, ListRules) {
  ExpectAll({
      {"1:2:3 - 1", "0:1:2"},
      {"1:2 * 2:3:4", "2:6:8"},
      {R"("a":"b" + "c")", R"("ac":"bc")"},
      {R"("a":"b" *+ "1":"2")", R"("a1":"a2":"b1":"b2")"},
      {"1:2 *- 1:2", "0:-1:1:0"},
      {"1:5 > 4", "1"},  // any pair
      {"1:5 *> 7:8", "0"},
      {"1:2 != 1", "1"},
      {"1:2:3 = 5:3", "1"},  // pairs 1-5, 2-3, 3-3
      {"1:2:3 = 3:5", "0"},
      {R"(@Elements(""))", "0"},
      {R"(@Count(""))", "1"},
      {R"(@Elements("a":""))", "2"},
  });
}

// Mixing text and numbers is a type error. The field Year, absent here, acts as empty text
// instead: it equals "" and compares false against numbers without an error.
TEST(FormulaLanguageTest, TypeMismatchesAreErrorsExceptAgainstMissingFields) {
  ExpectAll({
      {R"("a" + 1)", kTypeError.c_str()},
      {R"("1" = 1)", kTypeError.c_str()},
      {R"(1 : "a")", kTypeError.c_str()},
      {R"("a" * "b")", kTypeError.c_str()},
      {R"(-"a")", kTypeError.c_str()},
      {R"(@If("yes"; 1; 2))", kTypeError.c_str()},
      {"Year > 1995", "0"},  // Year is not a field of any note here
      {"Year = 0", "0"},
      {R"(Year = "")", "1"},
      {"1 / 0", "error: Division by zero"},
      {"@Error + 1", "error: @Error"},
      {"@IsError(1 / 0)", "1"},
      {"@IsError(@Error : 1)", "1"},
      {"@IsError(1)", "0"},
      {R"(@Text(@Error))", "error: @Error"},
  });
}

TEST(FormulaLanguageTest, TextOrderIsCharacterByCharacterLowerCaseFirst) {
  // "new york" sorts before "New Boston" because the first characters already decide: lower-case
  // 'n' comes before upper-case 'N'.
  ExpectAll({
      {R"("new york" < "New Boston")", "1"},
      {R"("a" = "A")", "0"},
      {R"("a" < "A")", "1"},
      {R"("A" < "b")", "1"},
      {R"("abc" < "abd")", "1"},
      {R"("ab" < "abc")", "1"},
      {R"("é" > "e")", "1"},
  });
}

// Indexes start at 1, and a fractional index is rounded (1.6 picks the second element). Index 0
// and past-the-end indexes are errors. A single value can be subscripted like a one-element list,
// and the last case shows a subscript binds tighter than ':'.
TEST(FormulaLanguageTest, SubscriptsAreOneBasedAndBounded) {
  ExpectAll({
      {R"(L := "a":"b":"c"; L[1] + L[3])", R"("ac")"},
      {R"(L := "a":"b"; L[1.6])", R"("b")"},
      {R"(L := "a":"b"; L[3])", "error: Array index out of bounds"},
      {R"(L := "a":"b"; L[0])", "error: Array index out of bounds"},
      {"5[1]", "5"},
      {R"("a":"b"[2])", "error: Array index out of bounds"},  // "a" : ("b"[2])
  });
}

// @If takes condition-value pairs and then a final else value. @Select past its last choice
// returns the last one. The sum 3 shows that three of @True, @False, @Yes and @All count as 1 and
// one counts as 0.
TEST(FormulaLanguageTest, ControlFlow) {
  ExpectAll({
      {R"(@If(0; "a"; 0; "b"; "c"))", R"("c")"},
      {R"(@If(0; "a"; 1; "b"; "c"))", R"("b")"},
      {R"(@If(1; "taken"; 1 / 0))", R"("taken")"},  // the branch not taken is not evaluated
      {R"(@Do(x := 2; x * 3))", "6"},
      {R"(@If(1; @Return("early"); ""); "late")", R"("early")"},
      {R"(x := 1; x := x + 1; x)", "2"},
      {R"(a := (b := 2) + 1; a * b)", "6"},
      {R"(REM "a comment"; REM {another}; 7)", "7"},
      {R"(@Select(2; "a"; "b"; "c"))", R"("b")"},
      {R"(@Select(9; "a"; "b"))", R"("b")"},
      {R"(@True + @False + @Yes + @All)", "3"},
      {R"({a "quoted" \} text})", R"("a "quoted" } text")"},
      {R"("back\\slash \"q\"")", R"("back\slash "q"")"},
  });
}

// Each case gives the formula, its status, the byte offset of the error and a piece of the
// message. The offset marks the offending place: 6 in "(1 + 2" is the end of the text, and 2 in "1
// 2" is the second number.
TEST(FormulaLanguageTest, CompileErrorsSayWhatAndWhere) {
  struct Bad {
    const char* formula;
    STATUS status;
    size_t offset;
    const char* text_part;
  } cases[] = {
      {R"(x := "abc)", ERR_FORMULA_SYNTAX, 5, "quotation"},
      {"1 + @Foo(2)", ERR_FORMULA_UNKNOWN_FUNCTION, 4, "@Foo"},
      {"@Nmae([CN]; x)", ERR_FORMULA_UNKNOWN_FUNCTION, 0, "@Nmae"},
      {"(1 + 2", ERR_FORMULA_SYNTAX, 6, "')'"},
      {"1 +", ERR_FORMULA_SYNTAX, 3, "Incomplete"},
      {R"(@Left("a"))", ERR_FORMULA_SYNTAX, 0, "number of arguments"},
      {R"(@Name([Bogus]; "x"))", ERR_FORMULA_SYNTAX, 6, "[BOGUS]"},
      {"[CN]", ERR_FORMULA_SYNTAX, 0, "not valid here"},
      {"x := 1", ERR_FORMULA_NO_MAIN, 0, "main"},
      {"1 2", ERR_FORMULA_SYNTAX, 2, "';'"},
      {R"(@IsAvailable("x"))", ERR_FORMULA_SYNTAX, 0, "field name"},
      {"@If(DEFAULT x := 1; 1; 2)", ERR_FORMULA_SYNTAX, 4, "start of a statement"},
      {"@If(1; 2; 3; 4)", ERR_FORMULA_SYNTAX, 0, "else value"},
      {"[13/45/2020]", ERR_FORMULA_SYNTAX, 0, "time"},
      {R"("a" # "b")", ERR_FORMULA_SYNTAX, 4, "'#'"},
      {"x[1", ERR_FORMULA_SYNTAX, 3, "']'"},
      {"x := SELECT; 2", ERR_FORMULA_SYNTAX, 5, "Reserved"},
      {"@Now [", ERR_FORMULA_SYNTAX, 6, "Incomplete"},
  };
  for (const Bad& b : cases) {
    Outcome r = Evaluate(b.formula);
    EXPECT_EQ(r.compile, b.status) << b.formula;
    EXPECT_EQ(r.error.status, b.status) << b.formula;
    EXPECT_EQ(r.error.offset, b.offset) << b.formula << ": " << r.error.text;
    EXPECT_NE(r.error.text.find(b.text_part), std::string::npos)
        << b.formula << ": " << r.error.text;
  }
  // Offsets are into the caller's LMBCS text, which may differ from UTF-8 in length.
  std::string lmbcs = Utf8ToLmbcs("\"\xC3\xA9\xC3\xA9\" + @Foo");
  UniqueFormula f;
  CompileError err;
  EXPECT_EQ(NSFFormulaCompile(lmbcs, f.out(), &err), ERR_FORMULA_UNKNOWN_FUNCTION);
  EXPECT_EQ(lmbcs.substr(err.offset, err.length), "@Foo");
}

using FieldTest = NoteTest;

// A plain assignment makes a temporary that hides the note's Form field only inside the run. The
// note keeps "Memo" and is not marked modified.
TEST_F(FieldTest, TemporaryVariablesShadowFieldsWithoutChangingThem) {
  Outcome r = Evaluate(R"(Form := "Other"; Form)", note());
  EXPECT_EQ(Show(r), R"("Other")");
  EXPECT_FALSE(r.modified);
  EXPECT_EQ(NSFItemGetTextString(note(), "Form"), "Memo");
  // Field names match regardless of case, so "form" and "SUBJECT" read Form and Subject.
  EXPECT_EQ(EvalOnNote("form + SUBJECT"), R"("MemoQ3 [nosign] report")");  // names ignore case
}

// FIELD assignments change the note's items and set modified. Total comes out as 6, so the
// fixture's Count field holds 3.
TEST_F(FieldTest, FieldAssignmentsWriteTheNote) {
  Outcome r = Evaluate(
      R"(FIELD Subject := "New " + Subject; FIELD Tags := "a":"b"; FIELD Total := Count * 2; Subject)",
      note());
  EXPECT_EQ(r.status, NOERROR);
  EXPECT_EQ(Show(r), R"("New Q3 [nosign] report")");
  EXPECT_TRUE(r.modified);
  EXPECT_EQ(NSFItemGetTextString(note(), "Subject"), "New Q3 [nosign] report");
  EXPECT_EQ(NSFItemGetTextList(note(), "Tags"), (std::vector<std::string>{"a", "b"}));
  NUMBER total = 0;
  EXPECT_TRUE(NSFItemGetNumber(note(), "Total", &total));
  EXPECT_EQ(total, 6);
  // The written note is stored like any other.
  EXPECT_EQ(NSFNoteUpdate(note(), 0), NOERROR);

  // @DeleteField removes the item, so right after it Count reads as unavailable.
  r = Evaluate("FIELD Count := @DeleteField; @IsAvailable(Count) : @IsUnavailable(Count)", note());
  EXPECT_EQ(Show(r), "0:1");
  EXPECT_TRUE(r.modified);
  EXPECT_FALSE(NSFItemIsPresent(note(), "Count"));

  // A formula of FIELD assignments alone is valid; its value is True.
  r = Evaluate(R"(FIELD Flag := "1")", note());
  EXPECT_EQ(Show(r), "1");
  EXPECT_EQ(NSFItemGetTextString(note(), "Flag"), "1");

  // An error is never stored: the formula stops with it and the field keeps its value.
  r = Evaluate(R"(FIELD Form := 1 / 0; "not reached")", note());
  EXPECT_EQ(r.status, ERR_FORMULA_EVAL);
  EXPECT_EQ(NSFItemGetTextString(note(), "Form"), "Memo");
}

// DEFAULT gives a value only when the field is missing, and it never writes that value. Dept reads
// "Sales" during the run but stays absent from the note, and Form keeps "Memo".
TEST_F(FieldTest, DefaultSuppliesOnlyMissingFields) {
  EXPECT_EQ(EvalOnNote(R"(DEFAULT Dept := "Sales"; DEFAULT Form := "X"; Dept + "/" + Form)"),
            R"("Sales/Memo")");
  EXPECT_FALSE(NSFItemIsPresent(note(), "Dept"));
  EXPECT_EQ(EvalOnNote("@IsAvailable(Form) : @IsAvailable(Dept)"), "1:0");
}

// Without a note, FIELD Subject acts as a variable for the rest of the run, and nothing is marked
// modified.
TEST(FormulaLanguageTest, FieldWritesWithoutANoteStayInTheRun) {
  Outcome r = Evaluate(R"(FIELD Subject := "x"; Subject + "y")");
  EXPECT_EQ(Show(r), R"("xy")");
  EXPECT_FALSE(r.modified);
}

// NSFFormulaGetFlags reports what the compiled code uses. @UserNamesList sets
// FORMULA_USES_DIRECTORY, and an ENVIRONMENT assignment plus @Environment set both environment
// flags.
TEST(FormulaLanguageTest, CompiledFormulasReportWhatTheyUse) {
  UniqueFormula f;
  ASSERT_EQ(NSFFormulaCompileUtf8(R"(SELECT Form = "Memo" | @AllDescendants)", f.out(), nullptr),
            NOERROR);
  DWORD flags = NSFFormulaGetFlags(f.get());
  EXPECT_TRUE(flags & FORMULA_HAS_SELECT);
  EXPECT_TRUE(flags & FORMULA_ALL_DESCENDANTS);
  EXPECT_FALSE(flags & FORMULA_ALL_CHILDREN);
  EXPECT_FALSE(flags & FORMULA_MODIFIES_NOTE);
  ASSERT_EQ(NSFFormulaCompileUtf8("FIELD a := 1; @AllChildren | @UserNamesList = \"x\"", f.out(),
                                  nullptr),
            NOERROR);
  flags = NSFFormulaGetFlags(f.get());
  EXPECT_TRUE(flags & FORMULA_ALL_CHILDREN);
  EXPECT_TRUE(flags & FORMULA_MODIFIES_NOTE);
  EXPECT_TRUE(flags & FORMULA_USES_DIRECTORY);
  EXPECT_FALSE(flags & (FORMULA_READS_ENVIRONMENT | FORMULA_MODIFIES_ENVIRONMENT));
  ASSERT_EQ(NSFFormulaCompileUtf8(R"(ENVIRONMENT Seen := "1"; @Environment("Other"))", f.out(),
                                  nullptr),
            NOERROR);
  flags = NSFFormulaGetFlags(f.get());
  EXPECT_TRUE(flags & FORMULA_READS_ENVIRONMENT);
  EXPECT_TRUE(flags & FORMULA_MODIFIES_ENVIRONMENT);
  EXPECT_FALSE(flags & (FORMULA_MODIFIES_NOTE | FORMULA_USES_VIEWS | FORMULA_USES_DIRECTORY));
  // The markers never select on their own.
  EXPECT_EQ(Eval("@AllDescendants | @AllChildren"), "0");
}

// The formula reads x before assigning it. Because variables start afresh, x is unavailable at the
// start of each run, so every evaluation gives 1, never 2 or 3.
TEST(FormulaLanguageTest, OneCompiledFormulaServesManyComputations) {
  UniqueFormula f;
  ASSERT_EQ(NSFFormulaCompileUtf8(R"(x := @If(@IsAvailable(x); x + 1; 1); x)", f.out(), nullptr),
            NOERROR);
  UniqueCompute a, b;
  ASSERT_EQ(NSFComputeStart(f.get(), a.out()), NOERROR);
  ASSERT_EQ(NSFComputeStart(f.get(), b.out()), NOERROR);
  f.reset();  // computations keep the compiled formula alive
  for (int i = 0; i < 3; ++i) {
    FormulaResult r;
    ASSERT_EQ(NSFComputeEvaluate(a.get(), NULLHANDLE, &r, nullptr, nullptr), NOERROR);
    EXPECT_EQ(Show(r.value), "1");  // variables start afresh with every evaluation
  }
  FormulaResult r;
  EXPECT_EQ(NSFComputeEvaluate(b.get(), NULLHANDLE, &r, nullptr, nullptr), NOERROR);
  // A null computation or a null formula handle gives ERR_INVALID_HANDLE.
  EXPECT_EQ(NSFComputeEvaluate(nullptr, NULLHANDLE, &r, nullptr, nullptr), ERR_INVALID_HANDLE);
  EXPECT_EQ(NSFComputeStart(nullptr, a.out()), ERR_INVALID_HANDLE);
}

}  // namespace
}  // namespace platform::formula_testing
