// Configuration selection through the hook path: the DEFAULT fallback, configurations named by
// the message, the sort order, exclusion groups, configuration types and the user-configuration
// cache.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/names/directory.h"
#include "platform/storage/nsf.h"
#include "platform/view/nif.h"
#include "tests/support/test_server.h"
#include "tools/mailconv/mailconv.h"

namespace zodi::testing {
namespace {
using namespace platform;

class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.InitPlatform();
    server_.Person(kSender, "jdoe");
  }
  UniqueNote Send(const Items& items = {}) {
    if (!started_) {
      EXPECT_EQ(server_.Start(), NOERROR);
      started_ = true;
    }
    return server_.Message(server_.Deposit(items));
  }
  static std::string Text(const UniqueNote& note, const char* item) {
    return NSFItemGetTextString(note.get(), item).value_or("<absent>");
  }
  static std::vector<std::string> Applied(const UniqueNote& note) {
    return NSFItemGetTextList(note.get(), "MAIL_SIG_CONFIGAPPLIED");
  }
  TestServer server_;
  bool started_ = false;
};

TEST_F(SelectionTest, TheDefaultConfigurationAppliesWhenNothingElseMatches) {
  server_.Config("Sales", "Group", {{"GroupName", std::string("Sales")}, {"SortNumber", 1.0}});
  server_.Config("DEFAULT", "Default", {{"SortNumber", 5.0}});
  UniqueNote m = Send();
  EXPECT_EQ(Text(m, "MAIL_SIG_CONFIGNAME"), "DEFAULT");
  EXPECT_EQ(Text(m, "MAIL_SIG_SIGNATURENAME"), "DEFAULT signature");
  EXPECT_EQ(Applied(m), std::vector<std::string>{"DEFAULT"});
  // Found, but nothing is inserted in this version: the insertion answers "unknown".
  EXPECT_EQ(server_.Stat("Unknown"), 1);
  EXPECT_EQ(server_.Stat("NoConfig"), 0);
}

TEST_F(SelectionTest, OnlyTheNameDEFAULTIsTheFallbackWhateverItsType) {
  server_.Config("Default", "Default", {});
  server_.Config("default", "Default", {});
  Send();
  EXPECT_EQ(server_.Stat("NoConfig"), 1);
  server_.Config("DEFAULT", "Rule", {{"RuleSelection", std::string("AnyRule")}});
  UniqueNote m = Send();
  EXPECT_EQ(Text(m, "MAIL_SIG_CONFIGNAME"), "DEFAULT");
}

TEST_F(SelectionTest, UnknownTypesAreReportedAndSkipped) {
  server_.Config("Odd", "Groups", {{"SortNumber", 1.0}});
  server_.Config("DEFAULT", "Default", {{"SortNumber", 2.0}});
  UniqueNote m = Send();
  EXPECT_TRUE(server_.Logged("GETCONFIGURATIONDOCUMENTS-emUseConfigView not set using ALL view"));
  EXPECT_EQ(Text(m, "MAIL_SIG_CONFIGNAME"), "DEFAULT");
}

TEST_F(SelectionTest, ANamedConfigurationIsTakenFirstInSortOrder) {
  // Three configurations of one name: the smallest SortNumber wins; among equal numbers the one
  // earlier in the view; a missing SortNumber counts as the previous entry's plus one.
  server_.Config("Sales", "Group", {{"SortNumber", 7.0}, {"SignatureName", std::string("seven")}});
  server_.Config("Sales", "Group", {{"SortNumber", 3.0}, {"SignatureName", std::string("first3")}});
  server_.Config("Sales", "Group",
                 {{"SortNumber", 3.0}, {"SignatureName", std::string("second3")}});
  server_.Config("DEFAULT", "Default", {});
  UniqueNote m = Send({{"VXUseSignature", std::string("Sales")}});
  EXPECT_EQ(Text(m, "MAIL_SIG_SIGNATURENAME"), "first3");
  EXPECT_EQ(Applied(m), std::vector<std::string>{"Sales"});
  // A name no configuration has collects nothing (the DEFAULT is not consulted).
  UniqueNote none = Send({{"VXUseSignature", std::string("Marketing")}});
  EXPECT_FALSE(NSFItemIsPresent(none.get(), "MAIL_SIG_CONFIGNAME"));
  EXPECT_EQ(server_.Stat("NoConfig"), 1);
}

TEST_F(SelectionTest, AMessageCarryingItsOwnConfigurationIsSignedWithItself) {
  server_.Config("DEFAULT", "Default", {});
  UniqueNote m =
      Send({{"VXUseEmbedded", std::string("1")}, {"ConfigName", std::string("Test signature")}});
  EXPECT_EQ(Applied(m), std::vector<std::string>{"Test signature"});
  EXPECT_FALSE(NSFItemIsPresent(m.get(), "MAIL_SIG_CONFIGNAME"));  // no database configuration
  EXPECT_EQ(server_.Stat("Unknown"), 1);
}

TEST_F(SelectionTest, ExclusionGroupsApplyThroughNestedGroups) {
  server_.Group("Outer", {"Inner"});
  server_.Group("Inner", {"cn=john doe/o=acme"});  // another case still matches
  server_.Config("DEFAULT", "Default", {{"ExclusionGroup", std::string("Outer")}});
  UniqueNote m = Send();
  EXPECT_EQ(Text(m, "MAIL_SIG_CONFIGNAME"), "DEFAULT");  // written before the exclusion
  EXPECT_FALSE(NSFItemIsPresent(m.get(), "MAIL_SIG_CONFIGAPPLIED"));
  EXPECT_EQ(server_.Stat("NoConfig"), 1);
}

TEST_F(SelectionTest, NestedGroupsAreExpandedOncePerTestAndStopAtDepthForty) {
  // Groups that contain themselves and each other: each is expanded once, so the test ends
  // without reaching the depth limit.
  server_.Group("Loop", {"Loop", "Ladder0", "CN=Someone Else/O=Acme"});
  // A ladder of 30 levels where both groups of a level contain both of the next: expanded path
  // by path, 2^30 expansions; once per group, 60.
  for (int i = 0; i < 30; ++i) {
    std::vector<std::string> next = {"LadderA" + std::to_string(i + 1),
                                     "LadderB" + std::to_string(i + 1)};
    server_.Group("LadderA" + std::to_string(i), next);
    server_.Group("LadderB" + std::to_string(i), next);
  }
  server_.Group("Ladder0", {"LadderA0", "LadderB0"});
  // A chain deeper than 40 levels: the member at its end is not reached.
  for (int i = 0; i < 45; ++i)
    server_.Group("Chain" + std::to_string(i), {"Chain" + std::to_string(i + 1)});
  server_.Group("Chain45", {kSender});
  server_.Config("DEFAULT", "Default",
                 {{"ExclusionGroup", std::string("Loop")}, {"SortNumber", 2.0}});
  Send();
  EXPECT_FALSE(server_.Logged("ISUSERINGROUP-MAXIMUM Depth reached(40)"));
  EXPECT_EQ(server_.Stat("Unknown"), 1);  // not a member: the configuration applies
  server_.Config("Chained", "Default",
                 {{"ExclusionGroup", std::string("Chain0")}, {"SortNumber", 1.0}});
  UniqueNote m = Send({{"VXUseSignature", std::string("Chained")}});
  EXPECT_TRUE(server_.Logged("ISUSERINGROUP-MAXIMUM Depth reached(40)"));
  EXPECT_EQ(Applied(m), std::vector<std::string>{"Chained"});
}

TEST_F(SelectionTest, AGroupIsAskedOfTheDirectoryOncePerMessage) {
  // Without CacheGroupsAndUsers nothing is kept between messages, but within one message the
  // group entries and the exclusion group naming the same groups share one expansion each: more
  // entries testing them cost no further directory lookup.
  server_.Group("Sales Team", {"Inner", "CN=Someone Else/O=Acme"});
  server_.Group("Inner", {"CN=Other Person/O=Acme"});
  server_.Config("DEFAULT", "Default",
                 {{"ExclusionGroup", std::string("Inner")}, {"SortNumber", 9.0}});
  server_.Config("A", "Group", {{"GroupName", std::string("Sales Team")}, {"SortNumber", 1.0}});
  // The first message after a change refreshes the caches: each figure is taken on the next.
  const auto lookups_of_a_message = [this] {
    Send();
    const uint64_t before = NAMELookupCount();
    UniqueNote m = Send();
    EXPECT_EQ(Applied(m), std::vector<std::string>{"DEFAULT"});
    return NAMELookupCount() - before;
  };
  const uint64_t one_entry = lookups_of_a_message();
  server_.Config("B", "Group", {{"GroupName", std::string("Sales Team")}, {"SortNumber", 2.0}});
  server_.Config("C", "Group", {{"GroupName", std::string("Inner")}, {"SortNumber", 3.0}});
  server_.Config("D", "Group", {{"GroupName", std::string("sales team")}, {"SortNumber", 4.0}});
  EXPECT_EQ(lookups_of_a_message(), one_entry);
}

TEST_F(SelectionTest, ConfigurationTypesDecideWhatIsCollected) {
  struct Case {
    const char* type;
    bool collected;
  };
  // 1 and unknown values: the configuration itself; 2: itself and its sub-signatures; 3: its
  // sub-signatures only (none yet); 4 (branding) with no sub-signature: itself.
  for (Case c : {Case{"1", true}, Case{"2", true}, Case{"3", false}, Case{"4", true},
                 Case{"9", true}, Case{"", true}}) {
    TestServer server;
    server.Person(kSender, "jdoe");
    server.Config("DEFAULT", "Default", {{"ConfigurationType", std::string(c.type)}});
    ASSERT_EQ(server.Start(), NOERROR);
    UniqueNote m = server.Message(server.Deposit());
    EXPECT_EQ(NSFItemIsPresent(m.get(), "MAIL_SIG_CONFIGAPPLIED"), c.collected) << c.type;
    EXPECT_EQ(server.Stat(c.collected ? "Unknown" : "NoConfig"), 1) << c.type;
  }
}

TEST_F(SelectionTest, CachedNoConfigurationHoldsUntilTheConfigurationChanges) {
  server_.ServerDoc("*", {{"CacheGroupsAndUsers", std::string("1")}});
  server_.Config("Sales", "Group", {{"GroupName", std::string("Sales")}});
  Send();
  EXPECT_EQ(server_.Stat("NoConfig"), 1);
  Send({{"VXeSigDumpCache", std::string("1")}});
  EXPECT_EQ(server_.Stat("NoConfig"), 2);
  EXPECT_TRUE(server_.Logged("0 - 'CN=John Doe/O=Acme' - '<No Config applied>' - Valid Until '"));
  // A DEFAULT added now is a configuration change: the next message rebuilds the cache, which
  // forgets the cached "no configuration". Modified times count hundredths of a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  server_.Config("DEFAULT", "Default", {});
  UniqueNote m = Send();
  EXPECT_EQ(Text(m, "MAIL_SIG_CONFIGNAME"), "DEFAULT");
}

TEST_F(SelectionTest, TheUnsortedViewStandsInWhenTheSortedOneIsMissing) {
  server_.Config("DEFAULT", "Default", {});
  {
    UniqueDb zoza;
    ASSERT_EQ(NSFDbOpen("zoza.nsf", zoza.out()), NOERROR);
    NOTEID view = 0;
    ASSERT_EQ(NIFFindDesignNoteExt(zoza.get(), "emailSigLookupSORT", NOTE_CLASS_VIEW,
                                   DFLAGPAT_VIEWS_AND_FOLDERS, &view),
              NOERROR);
    ASSERT_EQ(NSFNoteDelete(zoza.get(), view, 0), NOERROR);
  }
  server_.SetIni("VXeSigLogLevel", "2");
  UniqueNote m = Send();
  EXPECT_TRUE(server_.Logged(
      "GETCONFIGURATIONDOCUMENTS-WARNING emailSigLookupSORT not found using slower view"));
  EXPECT_EQ(Text(m, "MAIL_SIG_CONFIGNAME"), "DEFAULT");
}

// One configuration with a group or rule entry and the DEFAULT behind it: which one the sender
// gets.
TEST(GroupAndRuleEntries, ChooseTheSendersConfiguration) {
  struct Case {
    const char* what;
    const char* type;   // of the entry "Chosen"
    const char* value;  // its GroupName or RuleSelection
    bool server_access;
    const char* expected;
    bool cached = false;  // CacheGroupsAndUsers: member lists come from the group cache
  };
  const Case cases[] = {
      {"member through a nested group", "Group", "Sales Team", false, "Chosen"},
      {"not a member", "Group", "Others", false, "DEFAULT"},
      {"wildcard of the sender's organisation", "Group", "*/o=acme", false, "Chosen"},
      {"wildcard of another organisation", "Group", "*/O=Other", false, "DEFAULT"},
      {"the sender's own name", "Group", "cn=john doe/o=acme", false, "Chosen"},
      {"names list: nested group", "Group", "Sales Team", true, "Chosen"},
      {"names list: compared exactly", "Group", "sales team", true, "DEFAULT"},
      {"rule that holds", "Rule", "From John", false, "Chosen"},
      {"rule found in any case", "Rule", "FROM JOHN", false, "Chosen"},
      {"rule that does not hold", "Rule", "From Jane", false, "DEFAULT"},
      {"rule that is not there", "Rule", "Missing", false, "DEFAULT"},
      {"rule too long to be used whole", "Rule", "Long", false, "DEFAULT"},
      {"cached: member through a nested group", "Group", "Sales Team", false, "Chosen", true},
      {"cached: not a member", "Group", "Others", false, "DEFAULT", true},
  };
  for (const Case& c : cases) {
    TestServer server;
    server.Person(kSender, "jdoe");
    server.Group("Sales Team", {"Inner"});
    server.Group("Inner", {kSender});
    server.Group("Others", {"CN=Someone Else/O=Acme", "Others", "Inner2"});
    server.Group("Inner2", {"Others", "CN=Someone Else/O=Acme"});
    server.Add("zoza.nsf", {{"Form", std::string("Rule")},
                            {"RuleName", std::string("From John")},
                            {"RuleDetails", std::string("@Contains(Principal; \"John\")")}});
    server.Add("zoza.nsf", {{"Form", std::string("Rule")},
                            {"RuleName", std::string("From Jane")},
                            {"RuleDetails", std::string("@Contains(Principal; \"Jane\")")}});
    // True as far as it goes, but longer than a rule may be: refused, never cut short.
    server.Add("zoza.nsf", {{"Form", std::string("Rule")},
                            {"RuleName", std::string("Long")},
                            {"RuleDetails", "@True" + std::string(5000, ' ') + "& @False"}});
    server.ServerDoc("*", {{"UseServerAccess", std::string(c.server_access ? "1" : "0")},
                           {"CacheGroupsAndUsers", std::string(c.cached ? "1" : "0")}});
    server.Config(
        "Chosen", c.type,
        {{std::string(c.type) == "Group" ? "GroupName" : "RuleSelection", std::string(c.value)},
         {"SortNumber", 1.0}});
    server.Config("DEFAULT", "Default", {{"SortNumber", 5.0}});
    ASSERT_EQ(server.Start(), NOERROR);
    UniqueNote m = server.Message(server.Deposit());
    EXPECT_EQ(NSFItemGetTextString(m.get(), "MAIL_SIG_CONFIGNAME").value_or(""), c.expected)
        << c.what;
  }
}

// Linked sub-signatures of one configuration and what decides each.
class SubSignatureTest : public SelectionTest {
 protected:
  void SetUp() override {
    SelectionTest::SetUp();
    server_.Group("Sales Team", {kSender});
    server_.Group("Partner People", {"CN=Pat Partner/O=Acme"});
    server_.Metadata("OtherDomains", {"acme.example"});
    server_.Add("zoza.nsf", {{"Form", std::string("LinkGroup")},
                             {"LinkGroupName", std::string("Partners")},
                             {"LinkGroupMembers", std::vector<std::string>{"@partner.example"}}});
    // Members that are empty, or become empty when their escapes are resolved, match nothing.
    server_.Add("zoza.nsf", {{"Form", std::string("LinkGroup")},
                             {"LinkGroupName", std::string("Empties")},
                             {"LinkGroupMembers", std::vector<std::string>{"", "\\uZZ"}}});
    server_.Add("zoza.nsf", {{"Form", std::string("Rule")},
                             {"RuleName", std::string("From John")},
                             {"RuleDetails", std::string("@Contains(Principal; \"John\")")}});
    config_ = server_.Config("DEFAULT", "Default", {{"ConfigurationType", std::string("3")}});
  }
  // A sub-signature document linked to the configuration as its `link`-th link.
  void Link(const std::string& name, const std::string& type, double link, Items items = {}) {
    items.insert(items.begin(), {{"Form", std::string("SubSignature")},
                                 {"SubSigName", name},
                                 {"SubSigType", type},
                                 {"LinkNumber", link}});
    Respond(items);
  }
  // A response of the configuration with `items`.
  void Respond(const Items& items) {
    NOTEID id = server_.Add("zoza.nsf", items);
    UniqueDb db;
    ASSERT_EQ(NSFDbOpen("zoza.nsf", db.out()), NOERROR);
    UniqueNote note;
    ASSERT_EQ(NSFNoteOpen(db.get(), id, 0, note.out()), NOERROR);
    ASSERT_EQ(NSFNoteMakeResponse(note.get(), config_), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
  }
  NOTEID config_ = 0;
};

TEST_F(SubSignatureTest, EachLinkTypeDecidesAndTheLinksComeInLinkOrder) {
  // Link numbers run against the order the documents are made: the result is in link order.
  Link("t1 always", "1", 30);
  Link("t2 all internal", "2", 29);
  Link("t3 any external", "3", 28);
  Link("t4 recipient in link group", "4", 27, {{"SubSigLinkGroup", std::string("Partners")}});
  Link("t5 no recipient in link group", "5", 26, {{"SubSigLinkGroup", std::string("Partners")}});
  Link("t4 missing link group", "4", 25, {{"SubSigLinkGroup", std::string("Nowhere")}});
  Link("t5 missing link group", "5", 24, {{"SubSigLinkGroup", std::string("Nowhere")}});
  Link("t4 empty members", "4", 23, {{"SubSigLinkGroup", std::string("Empties")}});
  Link("t6 formula true", "6", 22, {{"SubSigFormula", std::string("@Contains(Subject; \"ell\")")}});
  Link("t6 formula false", "6", 21, {{"SubSigFormula", std::string("Subject = \"Other\"")}});
  Link("t7 sender in group", "7", 20, {{"SubSigAddressBookGroup", std::string("Sales Team")}});
  Link("t8 sender not in group", "8", 19, {{"SubSigAddressBookGroup", std::string("Sales Team")}});
  Link("t9 copy in link group", "9", 18, {{"SubSigLinkGroup", std::string("Partners")}});
  Link("t10 no copy in link group", "10", 17, {{"SubSigLinkGroup", std::string("Partners")}});
  Link("t11 recipient in group", "11", 16,
       {{"SubSigAddressBookGroup", std::string("Partner People")}});
  Link("t12 no recipient in group", "12", 15,
       {{"SubSigAddressBookGroup", std::string("Partner People")}});
  Link("t13 rule", "13", 14, {{"SubSigRuleSelection", std::string("From John")}});
  Link("t14 unknown", "14", 13);
  // A link to a sub-signature that is not there: logged and skipped, the rest still added.
  Link("t1 second", "1", 1);
  server_.Add("zoza.nsf", {{"Form", std::string("SubSignatureLink")}});  // unlinked, ignored
  Respond({{"Form", std::string("SubSignatureLink")},
           {"SubSigName", std::string("Ghost")},
           {"LinkNumber", 2.0}});
  UniqueNote m =
      Send({{"Recipients",
             std::vector<std::string>{"Someone@Partner.Example", "CN=Pat Partner/O=Acme@AcmeDom"}},
            {"SendTo", std::string("CN=Pat Partner/O=Acme@AcmeDom")},
            {"CopyTo", std::vector<std::string>{"x@example.com", "Someone@PARTNER.example"}}});
  EXPECT_EQ(Applied(m),
            (std::vector<std::string>{
                "t1 second", "t13 rule", "t11 recipient in group", "t9 copy in link group",
                "t7 sender in group", "t6 formula true", "t5 missing link group",
                "t4 recipient in link group", "t3 any external", "t1 always"}));
  EXPECT_TRUE(server_.Logged("ADDSUBSIGNATURES-Failed to find linked response in cache:Ghost"));
  EXPECT_TRUE(server_.Logged("ShouldLinkBeAddedToCollection-Unknown Type 14"));

  // A message that names its sub-signatures gets exactly those, whatever their tests say.
  UniqueNote named = Send(
      {{"LinkedSignatures", std::vector<std::string>{"t14 unknown", "Ghost", "t2 all internal"}}});
  EXPECT_EQ(Applied(named), (std::vector<std::string>{"t14 unknown", "t2 all internal"}));
}

TEST_F(SubSignatureTest, BrandingTakesTheOneSubSignatureThatAppliesAndRefusesTwo) {
  {
    UniqueDb db;
    ASSERT_EQ(NSFDbOpen("zoza.nsf", db.out()), NOERROR);
    UniqueNote config;
    ASSERT_EQ(NSFNoteOpen(db.get(), config_, 0, config.out()), NOERROR);
    ASSERT_EQ(NSFItemSetText(config.get(), "ConfigurationType", "4"), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(config.get(), 0), NOERROR);
  }
  Link("Partner brand", "4", 1, {{"SubSigLinkGroup", std::string("Partners")}});
  Link("Customer brand", "4", 2, {{"SubSigLinkGroup", std::string("Customers")}});
  server_.Add("zoza.nsf", {{"Form", std::string("LinkGroup")},
                           {"LinkGroupName", std::string("Customers")},
                           {"LinkGroupMembers", std::vector<std::string>{"@customer.example"}}});
  UniqueNote one = Send({{"Recipients", std::vector<std::string>{"sam@partner.example"}}});
  EXPECT_EQ(Applied(one), (std::vector<std::string>{"Partner brand"}));
  EXPECT_EQ(Text(one, "Form"), "Memo");
  UniqueNote none = Send({{"Recipients", std::vector<std::string>{"x@example.com"}}});
  EXPECT_EQ(Applied(none), (std::vector<std::string>{"DEFAULT"}));
  UniqueNote two = Send(
      {{"Recipients", std::vector<std::string>{"sam@partner.example", "pat@customer.example"}}});
  EXPECT_EQ(Text(two, "Form"), "NonDelivery Report");
  EXPECT_EQ(NSFItemGetTextList(two.get(), "Recipients"), std::vector<std::string>{kSender});
}

TEST_F(SubSignatureTest, RecipientsAreInternalByTheirParsedDomain) {
  Link("internal", "2", 1);
  Link("external", "3", 2);
  struct Case {
    std::vector<std::string> recipients;
    const char* expected;
  };
  const Case cases[] = {
      {{"jane@ACME.example"}, "internal"},                     // OtherDomains, in any case
      {{"Jane Roe <jane@acme.example>"}, "internal"},          // the address inside <>
      {{"CN=Jane Roe/O=Acme"}, "internal"},                    // no domain: this one
      {{"CN=Jane Roe/O=Acme@AcmeDom"}, "internal"},            // the server's own domain
      {{"CN=Jane Roe/O=Acme@acmedom"}, "internal"},            // ... in any case
      {{"CN=Jane Roe/O=Acme@AcmeDom@Elsewhere"}, "external"},  // onward to another domain
      {{"jane@acme.example.evil.test"}, "external"},           // contains the domain, is not it
      {{"jane@evil.test.acme.example"}, "external"},           // ends with it, is not it
      {{"jane@acme.example", "bob@example.com"}, "external"},
  };
  for (const Case& c : cases) {
    UniqueNote m = Send({{"Recipients", c.recipients}});
    EXPECT_EQ(Applied(m), std::vector<std::string>{c.expected}) << c.recipients.front();
  }
}

// Mail from the Internet may claim any From address; the SMTP task's deposit of such a message
// stores its raw header block, which no local submission carries.
TEST(InternalUser, InternetMailClaimingAnEmployeesAddressIsNotTheirs) {
  const std::string eml =
      "From: John Doe <jdoe@acme.com>\r\nTo: someone@example.com\r\nSubject: Hello\r\n"
      "Content-Type: text/plain\r\n\r\nHi\r\n";
  struct Case {
    const char* exe;
    const char* title;
    bool internet;  // stored as the SMTP task stores received mail
    bool internal;  // signed as the employee's
  };
  for (Case c : {Case{"/opt/zodi/nsmtp", "SMTP Server", true, false},
                 Case{"/opt/zodi/nsmtp", "SMTP Server", false, true},
                 Case{"/opt/zodi/nrouter", "Router", true, true}}) {
    TestServer server;
    server.Person(kSender, "jdoe");
    server.Config("DEFAULT", "Default", {});
    ASSERT_EQ(server.Start(TaskIdentity(c.exe, c.title)), NOERROR);
    NOTEID id = 0;
    if (c.internet) {
      UniqueDb box;
      ASSERT_EQ(NSFDbOpen("mail.box", box.out()), NOERROR);
      UniqueNote note;
      ASSERT_EQ(NSFNoteCreate(box.get(), note.out()), NOERROR);
      ASSERT_EQ(mailconv::MailImport(note.get(), eml, {}), NOERROR);
      ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
      id = NSFNoteGetId(note.get());
    } else {
      id = server.Deposit({{"Principal", std::string("jdoe@acme.com")}});
    }
    ASSERT_NE(id, 0u);
    EXPECT_EQ(server.Stat("Total"), 1);
    EXPECT_EQ(server.Stat("NotInternal"), c.internal ? 0 : 1) << c.exe << " " << c.internet;
  }
}

}  // namespace
}  // namespace zodi::testing
