// The command finder, the command table, the parameter reader and the scan loop, over UTF-8 and
// UTF-16 texts, with and without data spans.
#include "parser/template_scan.h"

#include <gtest/gtest.h>

namespace parser {
namespace {

std::u16string U16(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// The command GETTAGS finds, or "-" when there is none.
std::string NextCommand(std::string_view text) {
  size_t start = 0, end = 0;
  if (!GETTAGS(TemplateText<char>(text), &start, &end)) return "-";
  return std::string(text.substr(start, end - start));
}

TEST(TemplateScan, FindsTheLastStartTagAndTheFirstEndTagAfterIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"a (!x!) b (!y!) c", "(!y!)"},
      {"(!)", "(!)"},  // the "!" of the start tag is also the end tag's
      {"(!field name=\"(!username!)\"!)", "(!username!)"},
      {"done (!x!) then (!open", "-"},  // a last start tag without an end: nothing runs
      {"no command at all", "-"},
      {"!) (! ", "-"},
  };
  for (const auto& [text, command] : cases) {
    EXPECT_EQ(NextCommand(text), command) << text;
    size_t start = 0, end = 0;
    bool found = GETTAGS(TemplateText<char16_t>(U16(text)), &start, &end);
    EXPECT_EQ(found, command != "-") << text;
    if (found) {
      EXPECT_EQ(text.substr(start, end - start), command);
    }
  }
}

TEST(TemplateScan, NamesCommandsByTheFirstTableEntryFoundCaseSensitively) {
  const std::pair<std::string, int> cases[] = {
      {"(!dblookup db=x !)", kCmdDbLookup},
      {"(!formula text=\"!field\" !)", kCmdField},  // table order decides
      {"(!Field name=x !)", kCmdUserDefined},
      {"(!myLookup key=1 !)", kCmdUserDefined},
      {"(!time!)", kCmdTime},
      {"(!groupmember group=x !)", kCmdGroupMember},
  };
  for (const auto& [command, code] : cases) {
    EXPECT_EQ(GETCOMMAND(TemplateText<char>(command)), code) << command;
    EXPECT_EQ(GETCOMMAND(TemplateText<char16_t>(U16(command))), code) << command;
  }
}

TEST(TemplateScan, ReadsNamedParametersAsWritten) {
  struct Case {
    std::string command, key;
    ParamProblem problem;  // kNone: read
    std::string value;
  };
  const Case cases[] = {
      {R"((!image db="zoza.nsf" view=Images key="a b" file="x.gif"!))",
       "view=", ParamProblem::kNone, "Images"},
      {R"((!image db="zoza.nsf" view=Images key="a b" file="x.gif"!))", "key=", ParamProblem::kNone,
       "a b"},
      {R"((!image FILE="X.GIF"!))", "file=", ParamProblem::kNone, "X.GIF"},
      {R"((!x db="a\"b" file="y"!))", "db=", ParamProblem::kNone, R"(a\"b)"},
      {"(!x fromfield=a field=b !)", "field=", ParamProblem::kNone, "a"},  // inside another key
      {"(!x name=a;b !)", "name=", ParamProblem::kNone, "a"},
      {"(!x name= a !)", "name=", ParamProblem::kNone, " a"},  // the first character always counts
      {std::string("(!x name=\"v\0\0\" !)", 16), "name=", ParamProblem::kNone, "v"},
      // ASCII folding only: the non-ASCII letter before the key keeps every offset in place.
      {"(!x city=\"\xC4\xB0stanbul\" KEY=v !)", "key=", ParamProblem::kNone, "v"},
      {"(!field name=Subject!)", "name=", ParamProblem::kUnterminated, ""},
      {"(!x file=!)", "file=", ParamProblem::kUnterminated, ""},
      {R"((!image file=""!))", "file=", ParamProblem::kEmpty, ""},
      {R"((!image file="x.gif!))", "file=", ParamProblem::kNoEndQuote, ""},
      {"(!image db=x !)", "file=", ParamProblem::kNotFound, ""},
  };
  for (const Case& c : cases) {
    std::string value;
    ParamProblem problem = ParamProblem::kNone;
    EXPECT_EQ(GETNAMEDPARAM(c.key, TemplateText<char>(c.command), &value, &problem),
              c.problem == ParamProblem::kNone)
        << c.command;
    EXPECT_EQ(problem, c.problem) << c.command;
    if (c.problem == ParamProblem::kNone) {
      EXPECT_EQ(value, c.value) << c.command;
    }
  }
  std::u16string value;
  ASSERT_TRUE(
      GETNAMEDPARAM("key=", TemplateText<char16_t>(u"(!x city=\"İstanbul\" KEY=v !)"), &value));
  EXPECT_EQ(value, u"v");
}

// Data from a message cannot add commands, name a command or change a parameter.
TEST(TemplateScan, DataSpansHoldNoTagsNamesOrParameters) {
  const std::string before = "(!dblookup key=\"";
  const std::string data = "x\" db=\"evil.nsf\" (!field name=Secret !) !image";
  const std::string command = before + data + "\" db=\"zoza.nsf\" !)";
  LiteralSpans spans;
  spans.Add(before.size(), before.size() + data.size());
  TemplateText<char> t(command, &spans);

  size_t start = 0, end = 0;
  ASSERT_TRUE(GETTAGS(t, &start, &end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, command.size());
  EXPECT_EQ(GETCOMMAND(t), kCmdDbLookup);
  std::string value;
  ASSERT_TRUE(GETNAMEDPARAM("db=", t, &value));
  EXPECT_EQ(value, "zoza.nsf");
  ASSERT_TRUE(GETNAMEDPARAM("key=", t, &value));
  EXPECT_EQ(value, data);
  EXPECT_FALSE(GETNAMEDPARAM("name=", t, &value));

  // A backslash at the end of data escapes none of the template's quotes.
  const std::string lead = "(!x key=\"";
  const std::string escaped = lead + "C:\\" + "\" db=y !)";
  LiteralSpans backslash;
  backslash.Add(lead.size(), lead.size() + 3);
  ASSERT_TRUE(GETNAMEDPARAM("key=", TemplateText<char>(escaped, &backslash), &value));
  EXPECT_EQ(value, "C:\\");
  EXPECT_FALSE(GETNAMEDPARAM("key=", TemplateText<char>(escaped), &value));

  // Without its data spans the same text runs the inner command first.
  EXPECT_EQ(NextCommand(command), "(!field name=Secret !)");
  // A command whose only table name is data is no table command.
  const std::string user = "(!myLookup p=\"!image\" !)";
  LiteralSpans name_span;
  name_span.Add(14, 20);
  EXPECT_EQ(GETCOMMAND(TemplateText<char>(user, &name_span)), kCmdUserDefined);
}

TEST(TemplateScan, LiteralSpansFollowTheTextAsItChanges) {
  LiteralSpans s;
  s.Add(10, 20);
  s.Add(30, 40);
  s.Add(20, 25);  // touching spans merge
  s.Add(5, 5);    // empty: ignored
  EXPECT_EQ(s.spans(), (std::vector<std::pair<size_t, size_t>>{{10, 25}, {30, 40}}));
  EXPECT_TRUE(s.Overlaps(24, 26));
  EXPECT_FALSE(s.Overlaps(25, 30));
  EXPECT_FALSE(s.Overlaps(12, 12));
  // [22, 32) becomes 4 characters of data: the parts outside it stay, later text moves by -6.
  s.Replace(22, 32, 4, /*literal=*/true);
  EXPECT_EQ(s.spans(), (std::vector<std::pair<size_t, size_t>>{{10, 34}}));
  s.Replace(0, 12, 0, /*literal=*/false);
  EXPECT_EQ(s.spans(), (std::vector<std::pair<size_t, size_t>>{{0, 22}}));
}

TEST(TemplateScan, TheScanLoopRunsInnermostFirstAndStopsAtThePassLimit) {
  std::string text = "Hi (!field name=\"(!username!)\" !), (!crlf!)";
  std::vector<std::string> ran;
  auto run = [&](const TemplateText<char>& cmd, std::string* result) {
    ran.emplace_back(cmd.text);
    switch (GETCOMMAND(cmd)) {
      case kCmdUserName:
        *result = "Sub(!crlf!)ject";  // a result holding a command: scanned again
        return false;
      case kCmdField: {
        std::string name;
        *result = GETNAMEDPARAM("name=", cmd, &name) ? "[" + name + "]" : "?";
        return false;
      }
      default:
        *result = "/";
        return false;
    }
  };
  EXPECT_EQ(ExpandCommands(&text, nullptr, run), ScanResult::kExpanded);
  EXPECT_EQ(text, "Hi [Sub/ject], /");
  EXPECT_EQ(ran, (std::vector<std::string>{"(!crlf!)", "(!username!)", "(!crlf!)",
                                           "(!field name=\"Sub/ject\" !)"}));

  std::string none = "plain";
  EXPECT_EQ(ExpandCommands(&none, nullptr, run), ScanResult::kNoCommand);

  // A result that is data is not scanned again; the spans mark where it went.
  std::string greeting = "Dear (!username!), (!x!)";
  LiteralSpans spans;
  int runs = 0;
  EXPECT_EQ(ExpandCommands(&greeting, &spans,
                           [&](const TemplateText<char>& cmd, std::string* result) {
                             ++runs;
                             *result = GETCOMMAND(cmd) == kCmdUserName ? "(!dblookup!)" : "-";
                             return GETCOMMAND(cmd) == kCmdUserName;
                           }),
            ScanResult::kExpanded);
  EXPECT_EQ(greeting, "Dear (!dblookup!), -");
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(spans.spans(), (std::vector<std::pair<size_t, size_t>>{{5, 17}}));

  // A command whose result is itself never ends by itself.
  std::string loop = "a (!dblookup!) b";
  runs = 0;
  EXPECT_EQ(ExpandCommands(&loop, nullptr,
                           [&](const TemplateText<char>& cmd, std::string* result) {
                             ++runs;
                             *result = std::string(cmd.text);
                             return false;
                           }),
            ScanResult::kPassLimit);
  EXPECT_EQ(runs, kMaxScanPasses);
  EXPECT_EQ(loop, "a (!dblookup!) b");
}

}  // namespace
}  // namespace parser
