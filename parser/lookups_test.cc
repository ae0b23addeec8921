// The lookup commands against real databases, a real directory and real formulas: `!dblookup`,
// `!namelookup`, `!formula` and user-defined commands, their failures, what they reuse within a
// message and per cache generation, and message data that must stay data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/expand_test_fixture.h"
#include "parser/user_commands.h"
#include "platform/base/context.h"
#include "platform/base/settings.h"
#include "platform/view/nif.h"

namespace parser {
namespace {
using namespace platform;
using testing::kFormula;
using testing::kHtml;
using testing::kPlain;

// A note of `db` with text items (a value holding '\n' is stored with NUL line breaks, as the
// configuration import stores it) and text-list items.
NOTEID Doc(DBHANDLE db, const std::vector<std::pair<std::string, std::string>>& texts,
           const std::vector<std::pair<std::string, std::vector<std::string>>>& lists = {}) {
  UniqueNote n;
  EXPECT_EQ(NSFNoteCreate(db, n.out()), NOERROR);
  for (auto [name, value] : texts) {
    for (char& c : value) c = c == '\n' ? '\0' : c;
    EXPECT_EQ(NSFItemSetText(n.get(), name, Utf8ToLmbcs(value)), NOERROR);
  }
  for (const auto& [name, values] : lists) {
    EXPECT_EQ(NSFItemSetTextList(n.get(), name, values), NOERROR);
  }
  EXPECT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
  return NSFNoteGetId(n.get());
}

class LookupsTest : public testing::ExpandTest {
 protected:
  void SetUp() override {
    ExpandTest::SetUp();
    // A phone book in a folder of the data directory: view "Phones" (alias "ByName") by Name.
    ASSERT_EQ(NSFDbCreate("lookup/phones.nsf"), NOERROR);
    ASSERT_EQ(NSFDbOpen("lookup/phones.nsf", phones_.out()), NOERROR);
    UniqueNote view;
    ASSERT_EQ(NSFNoteCreate(phones_.get(), view.out()), NOERROR);
    NSFNoteSetClass(view.get(), NOTE_CLASS_VIEW);
    EXPECT_EQ(NSFItemSetText(view.get(), "$TITLE", "Phones|ByName"), NOERROR);
    EXPECT_EQ(NSFItemSetText(view.get(), "$Formula", "SELECT Form = \"Phone\""), NOERROR);
    EXPECT_EQ(NSFItemSetTextList(view.get(), "$ColumnFormulas", {"Name"}), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(view.get(), 0), NOERROR);
    Doc(phones_.get(), {{"Form", "Phone"}, {"Name", "Jane"}, {"Phone", "555-0101"}});
    Doc(phones_.get(), {{"Form", "Phone"}, {"Name", "jane"}, {"Phone", "555-0102"}});
    Doc(phones_.get(), {{"Form", "Phone"}, {"Name", "Desk"}},
        {{"Phone", {"555-0201", "555-0202", "555-0203"}}});
    Doc(phones_.get(),
        {{"Form", "Phone"}, {"Name", "Office"}, {"Phone", "Main St 1\nSpringfield"}});
    Doc(phones_.get(), {{"Form", "Phone"}, {"Name", "Markup"}, {"Phone", "<b>A&B</b>"}});
    ASSERT_EQ(NSFDbOpen("zoza.nsf", zoza_.out()), NOERROR);
  }
  void TearDown() override {
    phones_.reset();
    zoza_.reset();
    ExpandTest::TearDown();
  }
  // A user-defined command document in the configuration database.
  NOTEID Command(const std::string& key, const std::string& text) {
    return Doc(zoza_.get(), {{"Form", "Command"}, {"Key", key}, {"Command", text}});
  }

  UniqueDb phones_;
  UniqueDb zoza_;
};

TEST_F(LookupsTest, ListsJoinWithTheTemplatesSeparatorAndDocumentsRunTogether) {
  struct Case {
    std::string tpl;
    TextFormat format;
    std::string expanded;
  };
  const std::string db = "(!dblookup db=\"lookup/phones.nsf\" view=\"Phones\" ";
  const Case cases[] = {
      // Two documents with one key (compared without case): their values run together.
      {db + "key=\"JANE\" field=\"Phone\"!)", kPlain, "555-0101555-0102"},
      // A list: entries joined by CR LF without list=, in HTML too.
      {db + "key=\"Desk\" field=\"Phone\"!)", kHtml, "555-0201\r\n555-0202\r\n555-0203"},
      // The separator is the template's: markup in HTML, while the values are escaped.
      {db + "key=\"Desk\" field=\"Phone\" list=crlf !)", kHtml, "555-0201<br>555-0202<br>555-0203"},
      {"(!namelookup view=\"$Users\" key=\"jdoe\" field=\"FullName\" list=\"<hr>\"!)", kHtml,
       "CN=Jane Doe/OU=Sales/O=Acme<hr>Jane Doe"},
      {db + "key=\"Desk\" field=\"Phone\" list=\", \"!)", kPlain, "555-0201, 555-0202, 555-0203"},
      // Stored line breaks become CR LF; the view's alias finds it too.
      {"(!dblookup db=\"lookup/phones.nsf\" view=\"ByName\" key=\"Office\" field=\"Phone\"!)",
       kPlain, "Main St 1\r\nSpringfield"},
      // The value is data: escaped in HTML.
      {db + "key=\"Markup\" field=\"Phone\"!)", kHtml, "&lt;b&gt;A&amp;B&lt;/b&gt;"},
      // A document without the field still counts as read.
      {db + "key=\"Desk\" field=\"Fax\"!)", kPlain, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Expand("[" + c.tpl + "]", c.format), "[" + c.expanded + "]");
}

TEST_F(LookupsTest, DbLookupFailuresLeaveNothingAndAreLogged) {
  const std::pair<std::string, std::string> cases[] = {
      {"db=\"lookup/phones.nsf\" view=\"Phones\" key=\"Jane\" ", ""},  // no field=
      {"db=\"missing.nsf\" view=\"Phones\" key=\"Jane\" field=\"Phone\"",
       "DODBLOOKUP-LookupDB Opened FAILED - DB=missing.nsf"},
      // A path that leaves the data directory never opens.
      {"db=\"../phones.nsf\" view=\"Phones\" key=\"Jane\" field=\"Phone\"",
       "DODBLOOKUP-LookupDB Opened FAILED - DB=../phones.nsf: Path leaves the server data "
       "directory"},
      {"db=\"/etc/passwd\" view=\"Phones\" key=\"Jane\" field=\"Phone\"",
       "DODBLOOKUP-LookupDB Opened FAILED - DB=/etc/passwd: Path leaves the server data "
       "directory"},
      {"db=\"lookup/phones.nsf\" view=\"Nope\" key=\"Jane\" field=\"Phone\"",
       "DODBLOOKUP-Lookup View Opened FAILED - View=Nope"},
      {"db=\"lookup/phones.nsf\" view=\"Phones\" key=\"Nobody\" field=\"Phone\"", ""},
  };
  for (const auto& [params, line] : cases) {
    std::string log;
    EXPECT_EQ(ExpandLogged("[(!dblookup " + params + "!)]", kPlain, &log), "[]") << params;
    if (!line.empty()) {
      EXPECT_NE(log.find(line), std::string::npos) << log;
    }
  }
}

// The key may be message data; a quote in it ends no value and names no other database.
TEST_F(LookupsTest, DbLookupKeysFromTheMessageStayKeys) {
  const std::string tpl =
      "(!dblookup db=\"lookup/phones.nsf\" view=\"Phones\" key=\"(!field name=\"Who\"!)\" "
      "field=\"Phone\"!)";
  Set("Who", "Desk");
  EXPECT_EQ(Expand(tpl, kPlain), "555-0201\r\n555-0202\r\n555-0203");
  Set("Who", "Jane\" db=\"names.nsf\" view=\"$Users\" key=\"jdoe");
  EXPECT_EQ(Expand(tpl, kPlain), "");
  // The database path never comes from the message, not even in part.
  Set("Where", "phones.nsf");
  const std::string where =
      "(!dblookup db=\"lookup/(!field name=\"Where\"!)\" view=\"Phones\" key=\"Desk\" "
      "field=\"Phone\"!)";
  EXPECT_EQ(Expand("[" + where + "]", kPlain), "[]");
}

// Within a message a database and a view open once, whatever the number of lookups in them.
TEST_F(LookupsTest, OneMessageOpensEachDatabaseAndViewOnce) {
  const std::string tpl =
      "(!dblookup db=\"lookup/phones.nsf\" view=\"Phones\" key=\"Jane\" field=\"Phone\"!)|"
      "(!dblookup db=\"lookup/phones.nsf\" view=\"Phones\" key=\"Desk\" field=\"Phone\" list=/ !)";
  zodi::TemplateContext context;
  EXPECT_EQ(Expand(tpl, kPlain, &context), "555-0101555-0102|555-0201/555-0202/555-0203");
  EXPECT_EQ(context.handles.openDatabases(), 1u);
  EXPECT_EQ(context.handles.openCollections(), 1u);
  // A later lookup of the message uses the handles it holds: a database that would no longer
  // open is not opened again.
  InjectFault("NSFDbOpen", "lookup/phones.nsf", ERR_DB_NOT_FOUND, 10);
  const std::string office =
      "(!dblookup db=\"lookup/phones.nsf\" view=\"ByName\" key=\"Office\" field=\"Phone\"!)";
  EXPECT_EQ(Expand(office, kPlain, &context), "Main St 1\r\nSpringfield");
  EXPECT_EQ(context.handles.openCollections(), 2u);
  // Without a message context every command opens its own.
  EXPECT_EQ(Expand(office, kPlain), "");
  ClearFaults();
}

TEST_F(LookupsTest, NameLookupReadsEveryValueOfTheFirstMatch) {
  const std::pair<std::string, std::string> cases[] = {
      {"(!namelookup view=\"$Users\" key=\"jdoe\" field=\"FullName\"!)",
       "CN=Jane Doe/OU=Sales/O=Acme\r\nJane Doe"},
      {"(!namelookup view=\"$Users\" key=\"jdoe\" field=\"FullName\" list=\"; \"!)",
       "CN=Jane Doe/OU=Sales/O=Acme; Jane Doe"},
      {"(!namelookup view=\"$Users\" key=\"(!username!)\" field=\"InternetAddress\"!)",
       "jane.doe@acme.example"},
      {"(!namelookup view=\"$Users\" key=\"joerg@acme.example\" field=\"FullName\"!)",
       "CN=Jörg Müller/O=Acme"},
      {"(!namelookup view=\"$Users\" key=\"nobody\" field=\"FullName\"!)", ""},
      {"(!namelookup view=\"$Users\" key=\"jdoe\" field=\"NoSuchItem\"!)", ""},
      {"(!namelookup view=\"$Users\" key=\"jdoe\" !)", ""},
  };
  for (const auto& [tpl, expanded] : cases) {
    EXPECT_EQ(Expand("[" + tpl + "]", kPlain), "[" + expanded + "]") << tpl;
  }
}

TEST_F(LookupsTest, FormulaGivesTheFirstTextOfItsResult) {
  Set("Subject", "<Budget>");
  EXPECT_EQ(NSFItemSetTextList(message_.get(), "SendTo", {"a@x.example", "b@y.example"}), NOERROR);
  const std::pair<std::string, std::string> cases[] = {
      {"(!formula text=\"@Text(@Elements(SendTo))\"!)", "2"},
      {"(!formula text=\"SendTo\"!)", "a@x.example"},
      // Only text results count: a number must go through @Text.
      {"(!formula text=\"@Elements(SendTo)\"!)", ""},
      {"(!formula text=\"@Text(\"!)", ""},  // does not compile
      {"(!formula text=\"@Error\"!)", ""},
      // esc=1 resolves backslash escapes before the formula compiles.
      {"(!formula text=\"@LowerCase(\\\"ABC\\u00C9\\\")\" esc=1 !)", "abcé"},
      {"(!formula text=\"@LowerCase(\\\"ABC\\\")\"!)", ""},
      // The result is data: escaped in HTML.
      {"(!formula text=\"Subject\"!)", "&lt;Budget&gt;"},
  };
  for (const auto& [tpl, expanded] : cases) {
    EXPECT_EQ(Expand("[" + tpl + "]", kHtml), "[" + expanded + "]") << tpl;
  }
}

// Message data inside the administrator's formula is a text value: it adds no code, and with
// esc=1 its backslashes are not escapes.
TEST_F(LookupsTest, MessageDataInAFormulaIsAValue) {
  const std::string tpl =
      "(!formula text=\"@UpperCase(\\\"(!field name=\"Subject\"!)\\\")\" esc=1 !)";
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "PLAIN"},
      {"x\") + @Text(@Elements(SendTo)) + (\"", "X\") + @TEXT(@ELEMENTS(SENDTO)) + (\""},
      {"a\\u0041\\\"", "A\\U0041\\\""},
  };
  for (const auto& [subject, expanded] : cases) {
    Set("Subject", subject);
    EXPECT_EQ(Expand(tpl, kPlain), expanded) << subject;
  }
}

// A formula written in the message runs only when it can do no more than compute a value; the
// same formula written by the administrator runs.
TEST_F(LookupsTest, FormulaFromTheMessageCannotReachBeyondIt) {
  Set("Code", "@Text(@Length(Subject))");
  EXPECT_EQ(Expand("(!formula fromfield=\"Code\"!)", kPlain), "17");

  ASSERT_EQ(OSSetEnvironmentVariable("$Secret", "from-ini"), NOERROR);
  struct Case {
    std::string formula;
    std::string administrators;  // what the administrator's formula gives; "*": anything
  };
  const Case cases[] = {
      {"FIELD Secret := \"changed\"; \"x\"", "x"},
      {"FIELD Secret := @DeleteField; \"x\"", "x"},
      {"@Implode(@DbLookup(\"\"; \"\":\"names.nsf\"; \"$Users\"; \"jdoe\"; \"ShortName\"))",
       "jdoe"},
      {"@Implode(@DbColumn(\"\"; \"\":\"lookup/phones.nsf\"; \"Phones\"; 1))", "*"},
      {"@Implode(@NameLookup([Exhaustive]; \"jdoe\"; \"InternetAddress\"))",
       "jane.doe@acme.example"},
      {"@Environment(\"Secret\")", "from-ini"},
      {"ENVIRONMENT Secret := \"set\"; \"x\"", "x"},  // last: the administrator's run writes
  };
  for (const Case& c : cases) {
    Set("Secret", "kept");
    Set("Code", c.formula);
    EXPECT_EQ(Expand("[(!formula fromfield=\"Code\"!)]", kPlain), "[]") << c.formula;
    EXPECT_EQ(Expand("(!field name=\"Secret\"!)", kPlain), "kept") << c.formula;
    EXPECT_EQ(GetEnvironmentValue("$Secret"), "from-ini") << c.formula;

    std::string quoted;
    for (char ch : c.formula) quoted += ch == '"' ? std::string("\\\"") : std::string(1, ch);
    const std::string ran = Expand("(!formula text=\"" + quoted + "\" esc=1 !)", kPlain);
    if (c.administrators == "*") {
      EXPECT_FALSE(ran.empty()) << c.formula;
    } else {
      EXPECT_EQ(ran, c.administrators) << c.formula;
    }
  }
}

// A formula longer than its read limit is refused, never run cut short (here the first 4095
// bytes alone are a formula that compiles and means something else).
TEST_F(LookupsTest, FormulaFromTheMessageIsReadWholeOrRefused) {
  Set("Code", "@Text(\"first\")" + std::string(4090, ' ') + " + \"second\"");
  std::string log;
  EXPECT_EQ(ExpandLogged("[(!formula fromfield=\"Code\"!)]", kPlain, &log), "[]");
  EXPECT_NE(log.find("DOFORMULA-Formula in field Code is longer than 4095 bytes"),
            std::string::npos)
      << log;
  Set("Code", "@Text(\"first\")" + std::string(4060, ' ') + " + \"second\"");
  EXPECT_EQ(Expand("[(!formula fromfield=\"Code\"!)]", kPlain), "[firstsecond]");
}

TEST_F(LookupsTest, UserDefinedCommandsExpandTheAdministratorsText) {
  Command("CompanyLine", "Acme(!space!)Corp\nwww.acme.example");
  Command("Twice", "first");
  Command("Twice", "second");
  Command("Dept", "Dept: (!field name=\"Dept\"!)");
  Set("Dept", "(!CompanyLine!)");
  struct Case {
    std::string tpl;
    TextFormat format;
    std::string expanded;
  };
  const Case cases[] = {
      // Line breaks become blanks; the text is scanned again like the template.
      {"(!CompanyLine!)", kPlain, "Acme Corp www.acme.example"},
      {"(!companyline!)", kHtml, "Acme&nbsp;Corp www.acme.example"},
      {"(!Twice!)", kPlain, "second"},  // several documents: the last one
      // A message value in the command's text stays data.
      {"(!Dept!)", kPlain, "Dept: (!CompanyLine!)"},
      {"(!Unknown!)", kPlain, "command not present"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.tpl, c.format), c.expanded) << c.tpl;
}

// A message cannot name the command that runs, even one the administrator defined.
TEST_F(LookupsTest, MessageDataNeverNamesAUserDefinedCommand) {
  Command("CompanyLine", "Acme Corporation");
  Set("Subject", "CompanyLine");
  EXPECT_EQ(Expand("(!(!field name=\"Subject\"!)!)", kPlain), "command not present");
  EXPECT_EQ(Expand("(!CompanyLine!)", kPlain), "Acme Corporation");
}

// One generation of the signature cache reads each command text once, found or not; the next
// generation reads the database again.
TEST_F(LookupsTest, CommandTextsAreReadOncePerGeneration) {
  const NOTEID id = Command("CompanyLine", "Acme Corporation");
  UserCommands generation;
  icu::UnicodeString text;
  EXPECT_EQ(generation.Find(u"(!CompanyLine!)", &text), CommandLookupResult::kFound);
  EXPECT_EQ(text, icu::UnicodeString(u"Acme Corporation"));
  EXPECT_EQ(generation.Find(u"(!Later!)", &text), CommandLookupResult::kNotFound);

  UniqueNote doc;
  ASSERT_EQ(NSFNoteOpen(zoza_.get(), id, 0, doc.out()), NOERROR);
  EXPECT_EQ(NSFItemSetText(doc.get(), "Command", "Acme Inc."), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(doc.get(), 0), NOERROR);
  Command("Later", "added");
  InjectFault("NSFDbOpen", "zoza.nsf", ERR_DB_NOT_FOUND, 10);
  EXPECT_EQ(generation.Find(u"(!CompanyLine!)", &text), CommandLookupResult::kFound);
  EXPECT_EQ(text, icu::UnicodeString(u"Acme Corporation"));
  EXPECT_EQ(generation.Find(u"(!Later!)", &text), CommandLookupResult::kNotFound);
  // A failure to read is not kept.
  UserCommands next;
  EXPECT_EQ(next.Find(u"(!CompanyLine!)", &text), CommandLookupResult::kFailed);
  ClearFaults();
  EXPECT_EQ(next.Find(u"(!CompanyLine!)", &text), CommandLookupResult::kFound);
  EXPECT_EQ(text, icu::UnicodeString(u"Acme Inc."));
  EXPECT_EQ(next.Find(u"(!Later!)", &text), CommandLookupResult::kFound);
  EXPECT_EQ(next.size(), 2u);
}

// `!rule`, `!groupmember` and `!intext` against a configuration database with rules and meta
// data, and a directory with nested groups.
class ConditionCommandsTest : public testing::ExpandTest {
 protected:
  void SetUp() override {
    ExpandTest::SetUp();
    ASSERT_EQ(NSFDbOpen("zoza.nsf", zoza_.out()), NOERROR);
    ASSERT_EQ(NSFDbOpen("names.nsf", names_.out()), NOERROR);
    ASSERT_EQ(OSSetEnvironmentVariable("Domain", "Acme"), NOERROR);
  }
  void TearDown() override {
    zoza_.reset();
    names_.reset();
    ExpandTest::TearDown();
  }
  void Rule(const std::string& name, const std::string& details) {
    Doc(zoza_.get(), {{"Form", "Rule"}, {"RuleName", name}, {"RuleDetails", details}});
  }
  void Group(const std::string& name, const std::vector<std::string>& members) {
    Doc(names_.get(), {{"Form", "Group"}, {"ListName", name}}, {{"Members", members}});
  }

  UniqueDb zoza_;
  UniqueDb names_;
};

TEST_F(ConditionCommandsTest, RuleGivesItsTextOrWhetherItHolds) {
  Rule("Sales", "Department = \"Sales\"");
  // The message's text lands in the rule as a text value: it cannot add code to the rule.
  Rule("Budget", "\"(!field name=\"Subject\"!)\" = \"Budget\"");
  Set("Department", "Sales");
  struct Case {
    std::string tpl;
    std::string subject;
    std::string expanded;
  };
  const Case cases[] = {
      {"(!rule name=\"Sales\"!)", "", "Department = \"Sales\""},
      {"(!rule name=\"sales\" run=y !)", "", "Department = \"Sales\""},  // only a capital Y runs
      {"(!rule name=\"Sales\" run=Y !)", "", "@true"},
      {"(!rule name=\"Sales\" run=Yes !)", "", "@true"},
      {"(!rule name=\"Budget\" run=Y !)", "Budget", "@true"},
      {"(!rule name=\"Budget\" run=Y !)", "Forecast", "@false"},
      {"(!rule name=\"Budget\" run=Y !)", "x\" = \"x\" | \"", "@false"},
      {"(!rule name=\"Nope\" run=Y !)", "", ""},
      {"(!rule run=Y !)", "", ""},
  };
  for (const Case& c : cases) {
    Set("Subject", c.subject);
    EXPECT_EQ(Expand("[" + c.tpl + "]", kPlain), "[" + c.expanded + "]") << c.tpl;
  }
  // The text is the administrator's: inside a `!formula` it is code.
  Rule("HasDepartment", "@IsAvailable(Department)");
  EXPECT_EQ(Expand("(!formula text=\"@Text(@If((!rule name=HasDepartment !); 1; 0))\"!)", kPlain),
            "1");
  EXPECT_EQ(NSFItemDelete(message_.get(), "Department"), NOERROR);
  EXPECT_EQ(Expand("(!formula text=\"@Text(@If((!rule name=HasDepartment !); 1; 0))\"!)", kPlain),
            "0");
}

// A rule whose text evaluates itself (or two rules that evaluate each other) ends, false, instead
// of recursing until the stack runs out.
TEST_F(ConditionCommandsTest, RulesThatEvaluateEachOtherEnd) {
  Rule("Loop", "\"(!rule name=\"Loop\" run=Y !)\" = \"@true\"");
  Rule("Ping", "\"(!rule name=\"Pong\" run=Y !)\" = \"@true\"");
  Rule("Pong", "\"(!rule name=\"Ping\" run=Y !)\" = \"@true\" | @True");
  std::string log;
  EXPECT_EQ(ExpandLogged("(!rule name=\"Loop\" run=Y !)", kPlain, &log), "@false");
  EXPECT_NE(log.find("DORULE-Rule 'Loop' nested more than 8 deep - not evaluated"),
            std::string::npos)
      << log;
  // Pong holds whatever Ping says; so Ping holds.
  EXPECT_EQ(Expand("(!rule name=\"Ping\" run=Y !)", kPlain), "@true");
}

TEST_F(ConditionCommandsTest, GroupMemberAsksTheNamesListOrExpandsTheGroup) {
  Group("Sales", {"CN=Jane Doe/OU=Sales/O=Acme"});
  Group("Everyone", {"Sales", "CN=Jörg Müller/O=Acme"});
  Group("Empty", {});
  const std::string jane = "name=\"CN=Jane Doe/OU=Sales/O=Acme\" ";
  const std::pair<std::string, std::string> cases[] = {
      {jane + "group=\"Sales\"", "@true"},
      {jane + "group=\"SALES\"", "@true"},
      {jane + "group=\"Everyone\"", "@true"},  // nested
      {jane + "group=\"Empty\"", "@false"},
      {"name=\"(!username!)\" group=\"Everyone\" type=OLD", "@true"},
      {jane + "group=\"Empty\" type=OLD", "@false"},
      // The names list knows the user by any name; the expanded group holds the canonical one.
      {"name=jdoe group=Sales type=old ", "@true"},
      {"name=jdoe group=Sales type=OLD ", "@false"},
      {"name=\"CN=Jörg Müller/O=Acme\" group=\"Sales\"", "@false"},
      {jane, "@false"},               // no group=
      {"group=\"Sales\"", "@false"},  // no name=
  };
  for (const auto& [params, expanded] : cases) {
    EXPECT_EQ(Expand("(!groupmember " + params + "!)", kPlain), expanded) << params;
  }
}

TEST_F(ConditionCommandsTest, InTextTellsInternalFromExternalRecipients) {
  Doc(zoza_.get(), {{"Form", "Metadata"}, {"MetaName", "OtherDomains"}},
      {{"MetaList", {"acme.example"}}});
  struct Case {
    std::vector<std::string> recipients;
    std::string internal, external;  // what type=INT and type=EXTL give
  };
  const Case cases[] = {
      {{}, "@True", "@True"},
      {{"CN=Jörg Müller/O=Acme", "jane.doe@ACME.example"}, "@True", "@False"},
      {{"CN=Jörg Müller/O=Acme", "partner@partner.example"}, "@False", "@True"},
      {{"CN=Bob/O=Other@OtherDom"}, "@False", "@True"},
  };
  for (const Case& c : cases) {
    // The first case is the message as it comes, without recipients.
    if (!c.recipients.empty()) {
      ASSERT_EQ(NSFItemSetTextList(message_.get(), "Recipients", c.recipients), NOERROR);
    }
    const std::string who = c.recipients.empty() ? "none" : c.recipients.back();
    EXPECT_EQ(Expand("(!intext type=INT !)", kPlain), c.internal) << who;
    EXPECT_EQ(Expand("(!intext type=\"extl\"!)", kPlain), c.external) << who;
    // Without a type the command stands for "external".
    EXPECT_EQ(Expand("(!intext!)|(!intext type=other !)", kPlain), "@True|@True") << who;
  }
  // Without the configuration database the command stands for "external" too, and `!rule` for
  // nothing; a message's commands keep the database they opened.
  Rule("Any", "@True");
  ASSERT_EQ(NSFItemSetTextList(message_.get(), "Recipients", {"CN=Jörg Müller/O=Acme"}), NOERROR);
  const std::string tpl = "[(!intext type=EXTL !)|(!rule name=Any run=Y !)]";
  zodi::TemplateContext context;
  EXPECT_EQ(Expand(tpl, kPlain, &context), "[@False|@true]");
  InjectFault("NSFDbOpen", "zoza.nsf", ERR_DB_NOT_FOUND, 10);
  EXPECT_EQ(Expand(tpl, kPlain), "[@True|]");
  EXPECT_EQ(Expand("(!intext type=INT !)", kPlain, &context), "@True");
  ClearFaults();
}

}  // namespace
}  // namespace parser
