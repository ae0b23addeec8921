// The @functions, grouped by kind; each table holds the cases where a function is subtle.
#include <cstdlib>
#include <ctime>

#include "platform/base/settings.h"
#include "platform/formula/formula_test_util.h"
#include "platform/testing/time_zone.h"

namespace platform::formula_testing {
namespace {

// @Contains is true when any search text occurs, case-sensitively; @UpperCase can lengthen text, ß
// becoming SS; @ProperCase lowers the rest of each word and starts no word after an apostrophe;
// @Trim drops a blank element from a list but leaves "" for a lone one; @Length counts characters,
// so "héllo" is 5 though é takes two UTF-8 bytes.
TEST(FormulaFunctionsTest, SearchAndCase) {
  ExpectAll({
      {R"(@Contains("abc"; "x":"b"))", "1"},
      {R"(@Contains("abc"; "x":""))", "1"},  // an empty search text is always found
      {R"(@Contains("abc"; "B"))", "0"},
      {R"(@Contains(1; "1"))", kTypeError.c_str()},
      {R"(@Begins("Hello":"x"; "He"))", "1"},
      {R"(@Ends("Hello"; "LO"))", "0"},
      {R"(@UpperCase("straße":"é"))", R"("STRASSE":"É")"},
      {R"(@LowerCase("ÀB"))", R"("àb")"},
      {R"(@ProperCase("3-digit o'neil mcDONALD"))", R"("3-Digit O'neil Mcdonald")"},
      {R"(@Trim("  a   b  ":"   ":"c"))", R"("a b":"c")"},
      {R"(@Trim("   "))", R"("")"},
      {R"(@Length("héllo":""))", "5:0"},
  });
}

// Traced through Cut and Middle: a negative count makes k the whole length, so @Left("abc"; -1)
// keeps everything; @Right with a text cuts after the first "-", @RightBack after the last.
// @Middle(...; 4; 3) starts after 4 characters and takes "h C"; with -3 it takes min(3, 4)
// characters ending there, "ort". @Word 5 on two words gives idx 4, out of range.
TEST(FormulaFunctionsTest, CuttingText) {
  ExpectAll({
      {R"(@Left("abcdef"; 2))", R"("ab")"},
      {R"(@Left("abc"; -1))", R"("abc")"},
      {R"(@Left("abc"; 10))", R"("abc")"},
      {R"(@Left("a-b-c"; "-"))", R"("a")"},
      {R"(@Left("abc"; "x"))", R"("")"},
      {R"(@Right("abcdef"; 2))", R"("ef")"},
      {R"(@Right("a-b-c"; "-"))", R"("b-c")"},
      {R"(@LeftBack("abcdef"; 2))", R"("abcd")"},
      {R"(@LeftBack("a-b-c"; "-"))", R"("a-b")"},
      {R"(@RightBack("abcdef"; 2))", R"("cdef")"},
      {R"(@RightBack("a-b-c"; "-"))", R"("c")"},
      {R"(@Left("héllo":"wörld"; 2))", R"("hé":"wö")"},
      {R"(@Middle("North Carolina"; 4; 3))", R"("h C")"},
      {R"(@Middle("North Carolina"; 4; -3))", R"("ort")"},
      {R"(@Middle("a[b]c"; "["; "]"))", R"("b")"},
      {R"(@Middle("abc"; "x"; 2))", R"("")"},
      {R"(@Word("a b c"; " "; 0))", R"("a")"},
      {R"(@Word("a b"; " "; 5))", R"("")"},
      {R"(@Word("a::b::c"; "::"; 2))", R"("b")"},
  });
}

// @Replace swaps an element matching a search text for the replacement at the same position, so
// "c", with none, becomes ""; @ReplaceSubstring does not rescan inserted text, so three a become
// six b. @Explode splits at comma, space and semicolon by default, drops empty pieces unless the
// third argument is 1, splits at new lines unless the fourth is 0, and gives no elements for "".
// @TextToNumber reads a leading number and rejects leading letters.
TEST(FormulaFunctionsTest, ReplacingJoiningSplitting) {
  ExpectAll({
      {R"(@Replace("a":"b":"c"; "b":"c"; "B"))", R"("a":"B":"")"},
      {R"(@ReplaceSubstring("aaa"; "a"; "bb"))", R"("bbbbbb")"},
      {R"(@ReplaceSubstring("Hello World":"x"; "o":"l"; "0"))", R"("He000 W0r0d":"x")"},
      {R"(@Implode("a":"b"))", R"("a b")"},
      {R"(@Implode("a":"b"; ", "))", R"("a, b")"},
      {R"(@Explode("a, b;c"))", R"("a":"b":"c")"},
      {R"(@Explode("a,,b"; ","; 1))", R"("a":"":"b")"},
      {R"(@Explode("x"))", R"("x")"},
      {R"(@Explode("l1" + @NewLine + "l2"; ","))", R"("l1":"l2")"},
      {R"(@Explode("l1" + @NewLine + "l2"; ","; 0; 0))", "\"l1\nl2\""},
      {R"(@Elements(@Explode(""; ",")))", "0"},
      {R"(@TextToNumber("12ABC"))", "12"},
      {R"(@TextToNumber(" -1.5e2"))", "-150"},
      {R"(@TextToNumber("ABC12"))", "error: The value cannot be converted to a Number"},
      {R"(@TextToNumber(5))", kTypeError.c_str()},
      {R"(@Char(65) + @Char(130))", R"("Aé")"},
      {R"(@Char(10) = @NewLine)", "1"},
  });
}

// @Unique keeps first occurrences with case distinct; bare @Unique makes an 11-character text.
// @Sort puts "a" before "A" before "b" and keeps input order for keys equal when case is ignored.
// @Subset counts from the front for positive, the back for negative, clamps large counts and
// rejects 0. @Max of two lists works pair by pair, 1:5 against 3:2 giving 3:5; @Round's second
// argument sets the multiple.
TEST(FormulaFunctionsTest, ListsAndNumbers) {
  ExpectAll({
      {R"(@Unique("a":"b":"a":"A"))", R"("a":"b":"A")"},
      {R"(@Length(@Unique))", "11"},
      {R"(@Sort("b":"A":"a":"B"))", R"("a":"A":"b":"B")"},
      {"@Sort(3:1:2; [DESCENDING])", "3:2:1"},
      {R"(@Sort("b":"A":"a"; [CASEINSENSITIVE]:[DESCENDING]))", R"("b":"A":"a")"},
      {R"(@Compare("a":"b"; "b"))", "-1:0"},
      {R"(@Compare("A"; "a"; [CASEINSENSITIVE]))", "0"},
      {R"(@Subset("a":"b":"c"; 2))", R"("a":"b")"},
      {R"(@Subset("a":"b":"c"; -2))", R"("b":"c")"},
      {R"(@Subset("a":"b":"c"; 5))", R"("a":"b":"c")"},
      {R"(@Subset("a"; 0))", "error: @Subset: the count must not be 0"},
      {R"(@Member("b"; "a":"b"))", "2"},
      {R"(@Member("z"; "a"))", "0"},
      {R"(@IsMember("a":"b"; "b":"a":"c"))", "1"},
      {R"(@IsMember("a":"x"; "a"))", "0"},
      {R"(@IsNotMember("a"; "A"))", "1"},  // case-sensitive
      {R"(@IsNotMember("x":"a"; "a"))", "0"},
      {"@IsMember(2; 1:2:3)", "1"},
      {"@Sum(1:2; 3)", "6"},
      {"@Max(1:5:3)", "5"},
      {"@Max(1:5; 3:2)", "3:5"},
      {"@Min(4:(-1))", "-1"},
      {"@Abs(-1:2)", "1:2"},
      {"@Round(2.5):@Round(-2.5):@Round(1234; 100)", "3:-3:1200"},
      {"@Integer(2.7)", "2"},
      {R"(@IsNumber("123"):@IsText("a"):@IsTime([1/1/2000]))", "0:1:1"},
  });
}

// In @Matches literal letters ignore case but set members are exact; {!a} is a negated set, "+"
// takes any number of the next character including none, a backslash makes ? literal, a leading !
// negates the pattern, | and & join alternatives and requirements. @Like is case-sensitive, _ is
// one character, % any run, and the third argument names the escape character.
TEST(FormulaFunctionsTest, PatternMatching) {
  ExpectAll({
      {R"(@Matches("ABC"; "abc"))", "1"},      // literal characters ignore case
      {R"(@Matches("abc"; "{ABC}bc"))", "0"},  // sets are exact
      {R"(@Matches("Abc"; "{A-Z}bc"))", "1"},
      {R"(@Matches("abc"; "{!a}bc"))", "0"},
      {R"(@Matches("xbc"; "{!a}bc"))", "1"},
      {R"(@Matches("aaab"; "+ab"))", "1"},
      {R"(@Matches("b"; "+ab"))", "1"},
      {R"(@Matches("a?c"; "a\\?c"))", "1"},
      {R"(@Matches("abc"; "a\\?c"))", "0"},
      {R"(@Matches("abc"; "!x*"))", "1"},
      {R"(@Matches("xbc"; "!x*"))", "0"},
      {R"(@Matches("abc"; "x*|a*"))", "1"},
      {R"(@Matches("abc"; "a*&*c"))", "1"},
      {R"(@Matches("abc"; "a*&*d"))", "0"},
      {R"(@Matches(""; "*"))", "1"},
      {R"(@Matches("a"; ""))", "0"},
      {R"(@Matches("x":"jane@example.com"; "*@*.com"))", "1"},
      {R"(@Like("abc"; "a_c"))", "1"},
      {R"(@Like("abc"; "A%"))", "0"},
      {R"(@Like("50%"; "50!%"; "!"))", "1"},
      {R"(@Like("500"; "50!%"; "!"))", "0"},
      {R"(@Like("x":"abc"; "%b%"))", "1"},
  });
}

TEST(FormulaFunctionsTest, NumbersToText) {
  ExpectAll({
      {"@Text(3)", R"("3")"},
      {"@Text(1/3)", R"("0.333333333333333")"},
      {"@Text(1E20)", R"("1E+20")"},
      {"@Text(1:2.5)", R"("1":"2.5")"},
      {R"(@Text(1234.567; "F2"))", R"("1234.57")"},
      {R"(@Text(1234.567; ",F2"))", R"("1,234.57")"},
      {R"(@Text(1234567; ",F0"))", R"("1,234,567")"},
      {R"(@Text(1234.5; "C"))", R"("$1,234.50")"},
      {R"(@Text(-1234.5; "C2"))", R"("-$1,234.50")"},
      {R"(@Text(1234.5; "S2"))", R"("1.23E+03")"},
      {R"(@Text(0.256; "F%1"))", R"("25.6%")"},
      {R"(@Text(-0.001; "F2"))", R"("0.00")"},
      {R"(@Text("x"; "F2"))", R"("x")"},
  });
}

// Time functions run in UTC so that their texts do not depend on the machine's zone.
class UtcTest : public testing::TimeZoneTest {
 protected:
  void SetUp() override {
    TimeZoneTest::SetUp();
    // The Z2 case below expects UTC+00:00, which holds only in this zone.
    Zone("UTC");
  }
};

using FormulaTimeTest = UtcTest;

TEST_F(FormulaTimeTest, TimesToText) {
  // Dates print month/day/year with four year digits, [6/30/97] reading as 1997; a time of day
  // prints alone on the 12-hour clock, 17 % 12 = 5 giving 05 PM and hour 0 giving 12 AM. "T1S1"
  // parses as T1 and S1: minutes, no date. S3 names dates one day from today.
  ExpectAll({
      {"@Text([6/30/1997])", R"("06/30/1997")"},
      {"@Text([6/30/97])", R"("06/30/1997")"},
      {"@Text([17:30])", R"("05:30:00 PM")"},
      {R"(@Text([17:30]; "T1"))", R"("05:30 PM")"},
      {R"(@Text([0:05]; "T1"))", R"("12:05 AM")"},
      {R"(@Text([6/30/1997]; "D2"))", R"("06/30")"},
      {R"(@Text([6/30/1997]; "D3"))", R"("06/1997")"},
      {"@Text([6/30/1997 17:30])", R"("06/30/1997 05:30:00 PM")"},
      {R"(@Text([6/30/1997 17:30]; "S0"))", R"("06/30/1997")"},
      {R"(@Text([6/30/1997 17:30]; "T1S1"))", R"("05:30 PM")"},
      {R"(@Text([6/30/1997 17:30]; "Z2"))", R"("06/30/1997 05:30:00 PM UTC+00:00")"},
      {R"(@Text([1997-06-30]))", R"("06/30/1997")"},
      {R"(@Text(@Today; "S3"))", R"("Today")"},
      {R"(@Text(@Yesterday; "S3"))", R"("Yesterday")"},
  });
}

TEST_F(FormulaTimeTest, DatesComponentsAndArithmetic) {
  // @Adjust moves [6/30/95] by 2 days to 7/2/95, 2 months to 9/2/95, 2 years to 9/2/97; January 31
  // plus a month lands on February 29 in a leap year; a time of day wraps at midnight and keeps no
  // date, so the added day leaves no trace. Subtracting times gives seconds; adding two is a type
  // error.
  ExpectAll({
      {"@Year([6/30/1997]):@Month([6/30/1997]):@Day([6/30/1997])", "1997:6:30"},
      {"@Weekday([6/30/1997])", "2"},  // a Monday
      {"@Year([17:30]):@Hour([17:30]):@Minute([17:30])", "-1:17:30"},
      {"@Hour([6/30/1997])", "-1"},
      {"@Hour([6/30/1997 17:30:15]):@Second([6/30/1997 17:30:15])", "17:15"},
      {"@Adjust([6/30/95]; 2; 2; 2; 0; 0; 0) = [9/2/97]", "1"},  // days, then months, then years
      {"@Adjust([1/31/2020]; 0; 1; 0; 0; 0; 0; [INLOCALTIME]) = [2/29/2020]", "1"},
      {"@Adjust([6/30/1997 23:00]; 0; 0; 0; 2; 0; 0) = [7/1/1997 1:00]", "1"},
      {"@Adjust([23:00]; 0; 0; 1; 2; 0; 0) = [1:00]", "1"},
      {"@Date(1997; 6; 30) = [6/30/97]", "1"},
      {"@Date(1997; 2; 30)", R"("")"},
      {"@Date([6/30/1997 17:30]) = [6/30/1997]", "1"},
      {"@Date(1997; 6; 30; 17; 30; 0) = [6/30/1997 5:30 PM]", "1"},
      {"@Today = @Date(@Now)", "1"},
      {"@Tomorrow - @Today", "86400"},
      {"[6/30/97] - [6/29/97]", "86400"},
      {"[17:30] - [17:00]", "1800"},
      {"[6/30/97 12:00] - [6/30/97 11:00]", "3600"},
      {"[6/30/97] + 86400 = [7/1/97]", "1"},
      {"[6/30/97 23:59:59] + 1 = [7/1/97 0:00]", "1"},
      {"[6/30/97] < [7/1/97] & [7/1/97] > [6/30/97]", "1"},
      {R"(@TextToTime("6/30/1997") = [6/30/1997])", "1"},
      {R"(@TextToTime("nonsense"))", R"("")"},
      {"@Now > [1/1/2020 0:00]", "1"},
      {"[6/30/97] + [6/30/97]", kTypeError.c_str()},
  });
}

TEST(FormulaFunctionsTest, NameKeywords) {
  const char* x = "X := \"CN=John B Goode/OU=Sales/OU=East/O=Acme/C=US\"; ";
  struct {
    const char* keyword;
    const char* expected;
  } parts[] = {
      {"CN", R"("John B Goode")"},
      {"O", R"("Acme")"},
      {"C", R"("US")"},
      {"OU1", R"("East")"},
      {"OU2", R"("Sales")"},
      {"OU3", R"("")"},
      {"Abbreviate", R"("John B Goode/Sales/East/Acme/US")"},
      {"Canonicalize", R"("CN=John B Goode/OU=Sales/OU=East/O=Acme/C=US")"},
      {"HierarchyOnly", R"("OU=Sales/OU=East/O=Acme/C=US")"},
      {"ToKeyword", R"("US\Acme\East\Sales")"},
      {"Address821", R"("")"},
  };
  // Each keyword is checked on the same hierarchical name held in X, and a failure prints the
  // formula. OU1 is the unit nearest the organisation, and a missing OU3 gives "".
  for (const auto& p : parts) {
    std::string f = std::string(x) + "@Name([" + p.keyword + "]; X)";
    EXPECT_EQ(Eval(f), p.expected) << f;
  }
  // For an address with a phrase in quotes and angle brackets, CN and Phrase give the phrase,
  // Address821 the bracketed address and LP its local part; a bare address has no organisation; a
  // trailing @domain stays on the last component; a flat name is its own common name; G= and S=
  // parts stop abbreviation.
  ExpectAll({
      {R"(@Name([CN]; "\"John B Goode\" <jbg@us.acme.com>"))", R"("John B Goode")"},
      {R"(@Name([Address821]; "\"John B Goode\" <jbg@us.acme.com>"))", R"("jbg@us.acme.com")"},
      {R"(@Name([Phrase]; "\"John B Goode\" <jbg@us.acme.com>"))", R"("John B Goode")"},
      {R"(@Name([LP]; "\"John B Goode\" <jbg@us.acme.com>"))", R"("jbg")"},
      {R"(@Name([O]; "jbg@us.acme.com"))", R"("")"},
      {R"(@Name([CN]; "jbg@us.acme.com"))", R"("jbg")"},
      {R"(@Name([Abbreviate]; "jbg@us.acme.com"))", R"("jbg@us.acme.com")"},
      {R"(@Name([CN]; "John Doe/Sales/Acme@AcmeDom"))", R"("John Doe")"},
      {R"(@Name([Canonicalize]; "John Doe/Sales/Acme@AcmeDom"))",
       R"("CN=John Doe/OU=Sales/O=Acme@AcmeDom")"},
      {R"(@Name([HierarchyOnly]; "John Doe/Sales/Acme"))", R"("Sales/Acme")"},
      {R"(@Name([CN]; "Administrators"):@Name([O]; "Administrators"))", R"("Administrators":"")"},
      {R"(@Name([Canonicalize]; "Administrators"))", R"("Administrators")"},
      {R"(@Name([O]; "CN=a/O=X":"b/Y"))", R"("X":"Y")"},
      {R"(@Name([G]; "CN=John Goode/G=John/S=Goode/O=Acme"))", R"("John")"},
      {R"(@Name([Abbreviate]; "CN=John Goode/G=John/S=Goode/O=Acme"))",
       R"("CN=John Goode/G=John/S=Goode/O=Acme")"},
  });
}

using FormulaSettingsTest = testing::DataDirTest;

TEST_F(FormulaSettingsTest, UserNameDomainMailDbAndEnvironmentComeFromNotesIni) {
  // No settings file exists yet, so the user name is blank.
  EXPECT_EQ(Eval("@UserName"), R"("")");
  dir().Write("notes.ini",
              "[Notes]\nServerName=Mail1/Acme\nDomain=AcmeDom\nMailServer=CN=Mail1/"
              "O=Acme\nMailFile=mail\\dlee.nsf\n"
              "$Counter=5\n");
  ExpectAll({
      {"@UserName", R"("CN=Mail1/O=Acme")"},
      {"@UserName(1)", R"("")"},
      {"@Domain", R"("AcmeDom")"},
      {"@MailDbName", R"("CN=Mail1/O=Acme":"mail\dlee.nsf")"},
      {R"(@Environment("Counter"))", R"("5")"},
      {R"(@Environment("Missing"))", R"("")"},
  });
  // An ENVIRONMENT assignment writes the key back with its $ prefix, where GetEnvironmentValue
  // reads it.
  EXPECT_EQ(Eval(R"(ENVIRONMENT Counter := "6"; @Environment("Counter"))"), R"("6")");
  EXPECT_EQ(GetEnvironmentValue("$Counter"), "6");

  // An agent's computation runs as its signer.
  UniqueFormula f;
  // Compile, start, set the user name, then evaluate without a note; @UserName returns the name
  // set on the computation rather than the settings value.
  ASSERT_EQ(NSFFormulaCompileUtf8("@UserName", f.out(), nullptr), NOERROR);
  UniqueCompute c;
  ASSERT_EQ(NSFComputeStart(f.get(), c.out()), NOERROR);
  ASSERT_EQ(NSFComputeSetUserName(c.get(), "CN=Agent Signer/O=Acme"), NOERROR);
  FormulaResult r;
  ASSERT_EQ(NSFComputeEvaluate(c.get(), NULLHANDLE, &r, nullptr, nullptr), NOERROR);
  EXPECT_EQ(Show(r.value), R"("CN=Agent Signer/O=Acme")");
}

using DocumentFunctionsTest = NoteTest;

TEST_F(DocumentFunctionsTest, FunctionsAboutTheNote) {
  UNID unid = NSFNoteGetUNID(note());
  char hex[40];
  // The unique ID is expected as 32 uppercase hex digits, File[1] before File[0] and Note[1]
  // before Note[0].
  std::snprintf(hex, sizeof hex, "\"%08X%08X%08X%08X\"", unid.File[1], unid.File[0], unid.Note[1],
                unid.Note[0]);
  EXPECT_EQ(EvalOnNote("@DocumentUniqueID"), hex);
  char id[20];
  std::snprintf(id, sizeof id, "\"NT%08X\"", NSFNoteGetId(note()));
  EXPECT_EQ(EvalOnNote("@NoteID"), id);
  EXPECT_EQ(EvalOnNote("@IsTime(@Created) & @IsTime(@Modified) & @Modified >= @Created"), "1");
  EXPECT_EQ(EvalOnNote("@IsResponseDoc"), "0");
  // The note's Count field must hold 3 for this sum to give 4.
  EXPECT_EQ(EvalOnNote(R"(@GetField("Count") + 1)"), "4");
  EXPECT_EQ(EvalOnNote("@ThisName + @ThisValue"), R"("")");

  // A second note, made a response to the first and saved, reports itself as a response.
  UniqueNote reply;
  ASSERT_EQ(NSFNoteCreate(db_.get(), reply.out()), NOERROR);
  ASSERT_EQ(NSFNoteMakeResponse(reply.get(), NSFNoteGetId(note())), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(reply.get(), 0), NOERROR);
  EXPECT_EQ(Eval("@IsResponseDoc", reply.get()), "1");

  // Without a note the functions that need one say so.
  EXPECT_EQ(Eval("@Modified"), "error: @Modified needs a document");
  EXPECT_EQ(Eval("@IsResponseDoc"), "0");
}

}  // namespace
}  // namespace platform::formula_testing
