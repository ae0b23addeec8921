// FINDCOMMAND against a real message and directory: the built-in commands in every format, the
// answers of failed and unknown commands, message data that must stay data, the pass limit and
// the per-message result cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extmngr/template_context.h"
#include "filter/filter.h"
#include "parser/expand_test_fixture.h"
#include "platform/formula/formula.h"

namespace parser {
namespace {
using namespace platform;

using testing::kFormula;
using testing::kHtml;
using testing::kPlain;
using testing::kRich;

TEST(ListSeparator, CrlfFollowsTheFormatAndEscapesResolve) {
  struct Case {
    const char16_t* raw;
    TextFormat format;
    const char16_t* separator;
  };
  const Case cases[] = {
      {u"crlf", kHtml, u"<br>"},     {u"crlf", kPlain, u"\r\n"}, {u"crlf", kFormula, u""},
      {u"x crlf x", kHtml, u"<br>"}, {u"CRLF", kHtml, u"CRLF"},  {u"\\n", kHtml, u"\n"},
      {u", ", kHtml, u", "},         {u"\\u00e9", kPlain, u"é"}, {u"\\u00", kPlain, u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetListSeperator(c.raw, c.format), icu::UnicodeString(c.separator))
        << "case " << (&c - cases);
  }
}

// A handler that makes formula code of a parameter learns where the data in it lies.
TEST(NamedParam, TellsWhereTheDataOfAValueLies) {
  const std::u16string before = u"(!formula x=1 text={S:";
  const std::u16string data = u"a} + @Text(1) + {";
  const std::u16string command = before + data + u"} !)";
  LiteralSpans spans;
  spans.Add(100 + before.size(), 100 + before.size() + data.size());
  icu::UnicodeString value;
  LiteralSpans value_data;
  ASSERT_TRUE(
      GETNAMEDPARAM("text=", TemplateText<char16_t>(command, &spans, 100), &value, &value_data));
  EXPECT_EQ(value, icu::UnicodeString(u"{S:a} + @Text(1) + {}"));
  EXPECT_EQ(value_data.spans(), (std::vector<std::pair<size_t, size_t>>{{3, 3 + data.size()}}));
  ASSERT_TRUE(
      GETNAMEDPARAM("x=", TemplateText<char16_t>(command, &spans, 100), &value, &value_data));
  EXPECT_TRUE(value_data.empty());
}

class FindCommandTest : public testing::ExpandTest {};

TEST_F(FindCommandTest, BuiltInCommandsWriteForTheFormat) {
  const std::string tpl = "a(!crlf!)b(!space!)c(!format!)(!time!)";
  EXPECT_EQ(Expand(tpl, kRich), "a\r\nb c0GETTIME");
  EXPECT_EQ(Expand(tpl, kHtml), "a<br>b&nbsp;c1GETTIME");
  EXPECT_EQ(Expand(tpl, kPlain), "a\r\nb c2GETTIME");
  EXPECT_EQ(Expand(tpl, kFormula), "ab c3GETTIME");
}

TEST_F(FindCommandTest, EveryCommandLeavesAResultAndNoneStopsTheOthers) {
  Set("Empty", "");
  Set("Which", "Subject");
  Set("CN=Jane Doe/OU=Sales/O=Acme", "by name");
  Set("Long", std::string(1500, 'x'));
  struct Case {
    std::string tpl, expanded;
  };
  const Case cases[] = {
      {"[(!field name=\"Subject\"!)]", "[Quarterly figures]"},
      {"[(!field NAME=Subject !)]", "[Quarterly figures]"},
      // An unquoted value written against the end tag has no end.
      {"[(!field name=Subject!)]", "[name Param Not found]"},
      {"[(!field name=\"Missing\"!)]", "[name field not present]"},
      {"[(!field name=\"Empty\"!)]", "[FIELD returned empty string]"},
      {"[(!field name=\"Long\"!)]", "[" + std::string(1023, 'x') + "]"},
      // The inner command runs first; its result names the item.
      {"[(!field name=\"(!field name=\"Which\"!)\"!)]", "[Quarterly figures]"},
      {"[(!field name=\"(!username!)\"!)]", "[by name]"},
      {"[(!Field name=\"Subject\"!)] [(!CompanyLine!)]",
       "[command not present] [command not present]"},
      // Failed commands leave their failure texts, and the rest still runs.
      {"(!dblookup db=\"x.nsf\" view=v key=k field=f !)|(!intext type=INT !)|(!rule name=r !)|"
       "(!field name=\"Subject\"!)",
       "|@True||Quarterly figures"},
  };
  for (const Case& c : cases) {
    bool found = false;
    EXPECT_EQ(Expand(c.tpl, kPlain, nullptr, &found), c.expanded) << c.tpl;
    EXPECT_TRUE(found) << c.tpl;
  }
  // No complete command: the text is returned as it was, commands before the open tag included.
  for (const std::string tpl : {"no command", "(!time!) then (!field name=x"}) {
    bool found = true;
    EXPECT_EQ(Expand(tpl, kPlain, nullptr, &found), tpl);
    EXPECT_FALSE(found) << tpl;
  }
}

TEST_F(FindCommandTest, UserNameIsTheSendersDirectoryFullName) {
  struct Case {
    std::string principal, from, expanded;
  };
  const Case cases[] = {
      {"CN=Jane Doe/OU=Sales/O=Acme", "", "CN=Jane Doe/OU=Sales/O=Acme"},
      {"jdoe", "", "CN=Jane Doe/OU=Sales/O=Acme"},
      // Without Principal only the address in angle brackets of From is looked up.
      {"", "\"Doe, Jane\" <jane.doe@acme.example>", "CN=Jane Doe/OU=Sales/O=Acme"},
      {"", "jmueller", "CN=Jörg Müller/O=Acme"},
      {"", "Somebody <somebody@example.com>", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    Set("Principal", c.principal);
    Set("From", c.from);
    EXPECT_EQ(Expand("<(!username!)>", kPlain), "<" + c.expanded + ">") << c.principal << c.from;
  }
}

// Text from the message is data: it runs no command, changes no parameter and is escaped where
// it lands.
TEST_F(FindCommandTest, MessageTextNeverBecomesTemplateText) {
  Set("Secret", "classified");
  Set("Greeting", "Hello");
  Set("Subject", "(!field name=\"Secret\"!) \" name=\"Secret");

  EXPECT_EQ(Expand("(!field name=\"Subject\"!)", kPlain),
            "(!field name=\"Secret\"!) \" name=\"Secret");
  // A key in data is not found, and a quote in data does not end the value it stands in.
  EXPECT_EQ(Expand("(!field x=\"(!field name=\"Subject\"!)\" name=\"Greeting\" !)", kPlain),
            "Hello");
  EXPECT_EQ(Expand("(!field name=\"(!field name=\"Subject\"!)\" !)", kPlain),
            "name field not present");

  Set("Subject", "<img src=x onerror=alert(1)> & \"Co\"");
  EXPECT_EQ(Expand("<p title=\"(!field name=\"Subject\"!)\">(!field name=\"Subject\"!)</p>", kHtml),
            "<p title=\"&lt;img src=x onerror=alert(1)&gt; &amp; &quot;Co&quot;\">"
            "&lt;img src=x onerror=alert(1)&gt; &amp; &quot;Co&quot;</p>");
  EXPECT_EQ(Expand("(!field name=\"Subject\"!)", kRich), "<img src=x onerror=alert(1)> & \"Co\"");

  // In formula text the data is one text value, inside a constant or standing alone.
  Set("Subject", "x\" + @Text(@Elements(SendTo)) + \"");
  for (const std::string tpl :
       {"\"S:\" + \"(!field name=\"Subject\"!)\"", "\"S:\" + (!field name=\"Subject\"!)"}) {
    std::string formula = Expand(tpl, kFormula);
    UniqueFormula f;
    ASSERT_EQ(NSFFormulaCompileUtf8(formula, f.out(), nullptr), NOERROR) << formula;
    UniqueCompute c;
    ASSERT_EQ(NSFComputeStart(f.get(), c.out()), NOERROR);
    FormulaResult r;
    ASSERT_EQ(NSFComputeEvaluate(c.get(), message_.get(), &r, nullptr, nullptr), NOERROR);
    ASSERT_EQ(r.value.text.size(), 1u);
    EXPECT_EQ(r.value.text[0], "S:x\" + @Text(@Elements(SendTo)) + \"") << formula;
  }
}

// A caller that places the text where no escaping reaches learns where the data stands in it;
// formats that escape their data hand out no spans (they would not fit the escaped text).
TEST_F(FindCommandTest, DataSpansComeBackForTextThatIsNotEscaped) {
  Set("Subject", "<<image1>>");
  for (TextFormat format : {kRich, kPlain, kHtml}) {
    icu::UnicodeString text(u"a(!field name=\"Subject\"!)b(!space!)c");
    LiteralSpans data;
    data.Add(0, 1);  // what the call hands out replaces what was there
    ASSERT_TRUE(FINDCOMMAND(nullptr, message_.get(), text, format, nullptr, nullptr, &data));
    if (format == kHtml) {
      EXPECT_TRUE(data.empty());
    } else {
      EXPECT_EQ(text, icu::UnicodeString(u"a<<image1>>b c"));
      EXPECT_EQ(data.spans(), (std::vector<std::pair<size_t, size_t>>{{1, 11}}));
    }
  }
}

// The server's filter expands its commands as formula text.
TEST_F(FindCommandTest, TheFilterFormulaComparesMessageTextAsText) {
  const std::string filter = "\"(!field name=\"Subject\"!)\" = \"allowed\"";
  const std::pair<std::string, bool> cases[] = {
      {"allowed", true},
      {"other", false},
      {"nope\" = \"\" | \"allowed", false},  // would be true if it could close the constant
  };
  zodi::TemplateContext context;
  for (const auto& [subject, passes] : cases) {
    Set("Subject", subject);
    EXPECT_EQ(zodi::FilterFormulaPasses(message_.get(), filter, &context), passes) << subject;
  }
  EXPECT_EQ(context.lookups.count(), 0u);
}

TEST_F(FindCommandTest, ThePassLimitStopsTheScanAndSaysSo) {
  std::string tpl;
  for (int i = 0; i < 1001; ++i) tpl += "(!time!)";
  ::testing::internal::CaptureStdout();  // not attached: level-1 lines go to standard output
  bool found = true;
  std::string out = Expand(tpl, kPlain, nullptr, &found);
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(found);
  std::string expected = "(!time!)";
  for (int i = 0; i < 1000; ++i) expected += "GETTIME";
  EXPECT_EQ(out, expected);
  EXPECT_NE(log.find("FINDCOMMAND-Possible infinte loop - 1000 interations of a command - "
                     "(!time!)GETTIME"),
            std::string::npos)
      << log;
}

TEST_F(FindCommandTest, OneMessageRunsEachCommandOnce) {
  zodi::TemplateContext context;
  Set("Greeting", "first");
  const std::string tpl =
      "(!field name=\"Greeting\"!)|(!field name=\"Greeting\" list=crlf !)|"
      "(!field name=\"Greeting\" NoCache=1 !)|(!crlf!)";
  EXPECT_EQ(Expand(tpl, kHtml, &context), "first|first|first|<br>");
  Set("Greeting", "second");
  // The plain body shares the lookups of the HTML body, but not what depends on the format.
  EXPECT_EQ(Expand(tpl, kPlain, &context), "first|second|second|\r\n");
  EXPECT_EQ(Expand(tpl, kPlain, &context), "first|second|second|\r\n");

  // Keys compare exactly: a command in other letters is another command.
  EXPECT_EQ(Expand("(!FIELD NAME=\"GREETING\"!)", kPlain, &context), "command not present");
  // A cached result that is data stays data.
  Set("Greeting", "<b>");
  zodi::TemplateContext other;
  EXPECT_EQ(Expand("(!field name=\"Greeting\"!)", kPlain, &other), "<b>");
  EXPECT_EQ(Expand("(!field name=\"Greeting\"!)", kHtml, &other), "&lt;b&gt;");
}

TEST_F(FindCommandTest, TheCacheKeepsFortyNineResults) {
  zodi::TemplateContext context;
  std::string tpl;
  for (int i = 0; i < 50; ++i) {
    Set("F" + std::to_string(i), "old");
    tpl += "(!field name=\"F" + std::to_string(i) + "\"!)";
  }
  Expand(tpl, kPlain, &context);
  EXPECT_EQ(context.lookups.count(), 49u);
  for (int i = 0; i < 50; ++i) Set("F" + std::to_string(i), "new");
  // Commands run from the last one: F49 .. F1 were kept, F0 runs again.
  std::string expected = "new";
  for (int i = 1; i < 50; ++i) expected += "old";
  EXPECT_EQ(Expand(tpl, kPlain, &context), expected);
}

// The same characters are another command when some of them are data.
TEST_F(FindCommandTest, DataPositionsArePartOfTheKey) {
  zodi::TemplateContext context;
  Set("Which", "Greeting");
  Set("Greeting", "by data");
  EXPECT_EQ(Expand("(!field name=\"(!field name=\"Which\"!)\"!)", kPlain, &context), "by data");
  Set("Greeting", "as written");
  EXPECT_EQ(Expand("(!field name=\"Greeting\"!)", kPlain, &context), "as written");
}

}  // namespace
}  // namespace parser
