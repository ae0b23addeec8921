// Configuration selection through the hook path: the DEFAULT fallback, configurations named by
// the message, the sort order, exclusion groups, configuration types and the user-configuration
// cache.
#include <gtest/gtest.h>

#include "platform/storage/nsf.h"
#include "platform/view/nif.h"
#include "tests/support/test_server.h"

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

TEST_F(SelectionTest, CachedNoConfigurationHoldsUntilTheCacheIsRebuilt) {
  server_.ServerDoc("*", {{"CacheGroupsAndUsers", std::string("1")}});
  server_.Config("Sales", "Group", {{"GroupName", std::string("Sales")}});
  Send();
  EXPECT_EQ(server_.Stat("NoConfig"), 1);
  // A DEFAULT added now is not seen by this sender: the cache says "no configuration".
  server_.Config("DEFAULT", "Default", {});
  Send();
  EXPECT_EQ(server_.Stat("NoConfig"), 2);
  Send({{"VXeSigDumpCache", std::string("1")}});
  EXPECT_TRUE(server_.Logged("0 - 'CN=John Doe/O=Acme' - '<No Config applied>' - Valid Until '"));
  // A reload empties the caches.
  UniqueNote m = Send({{"VXReloadCache", std::string("1")}});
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

}  // namespace
}  // namespace zodi::testing
