// Settings: the server configuration document copied into the shared block (own name, "*",
// defaults, switch rules, the filter formula's line breaks and size) and the configuration
// database's path.
#include <gtest/gtest.h>

#include "platform/storage/nsf.h"
#include "tests/support/test_server.h"

namespace zodi::testing {
namespace {
using namespace platform;

// Each test gets its own TestServer with the sender registered as a person, and reads the shared
// block through Attach only after the task has run. The block is read the way another process
// would read it, so the test checks what was copied into the block rather than the task's own
// state.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.Person(kSender, "jdoe"); }
  // Starts the task and attaches it with one message; returns the block as another process sees it.
  SharedBlock Attach() {
    // Attach starts the task and then deposits one message, which is what attaches the task, so
    // the block is read only after that deposit.
    EXPECT_EQ(server_.Start(), NOERROR);
    server_.Deposit();
    // The block is zero-initialised, so its fields stay zero if the read fails and EXPECT_TRUE
    // reports the failure.
    SharedBlock block{};
    EXPECT_TRUE(ReadSharedBlock(server_.partition(), &block));
    return block;
  }
  TestServer server_;
};

// With no server document at all, UserGroupRefreshCacheInterval is the only shown field with a
// non-zero default (720).
TEST_F(SettingsTest, WithoutAServerDocumentTheDefaultsApply) {
  SharedBlock b = Attach();
  EXPECT_EQ(b.UseServerAccess, 0);
  EXPECT_EQ(b.CacheGroupsAndUsers, 0);
  EXPECT_EQ(b.RefreshCacheInterval, 0u);
  EXPECT_EQ(b.UserGroupRefreshCacheInterval, 720u);
  EXPECT_STREQ(b.FilterFormula, "");
}

// Only the text "1" or the number 1 turns a switch on, so "Yes" and "11" leave it off. The two
// intervals are copied as numbers.
TEST_F(SettingsTest, SwitchesAreOnOnlyForTheValueOne) {
  server_.ServerDoc(kServerName, {{"UseServerAccess", std::string("1")},
                                  {"RestrictUserCache", std::string("Yes")},
                                  {"AllowExternalUsers", std::string("11")},
                                  {"CacheGroupsAndUsers", 1.0},  // a number item reads as "1"
                                  {"TimeStampEmails", std::string("0")},
                                  {"RefreshCacheInterval", 30.0},
                                  {"UserGroupRefreshCacheInterval", 5.0}});
  SharedBlock b = Attach();
  EXPECT_EQ(b.UseServerAccess, 1);
  EXPECT_EQ(b.RestrictUserCache, 0);
  EXPECT_EQ(b.AllowExternalUsers, 0);
  EXPECT_EQ(b.CacheGroupsAndUsers, 1);
  EXPECT_EQ(b.TimeStampEmails, 0);
  EXPECT_EQ(b.RefreshCacheInterval, 30u);
  EXPECT_EQ(b.UserGroupRefreshCacheInterval, 5u);
}

// Both the lower-case key and kServerName match this server because keys ignore case. The first of
// the two documents added gives 2 rather than 3, and the star document's 1 is not used.
TEST_F(SettingsTest, TheServersOwnDocumentWinsOverStarAndTheFirstOfTwoWins) {
  server_.SetIni("VXeSigLogLevel", "2");
  server_.ServerDoc("*", {{"RefreshCacheInterval", 1.0}});
  server_.ServerDoc("cn=mail1/o=acme", {{"RefreshCacheInterval", 2.0}});  // keys ignore case
  server_.ServerDoc(kServerName, {{"RefreshCacheInterval", 3.0}});
  SharedBlock b = Attach();
  EXPECT_EQ(b.RefreshCacheInterval, 2u);
  EXPECT_TRUE(server_.Logged("GetServerConfiguration: loaded configuration for server"));
}

// A document for a different server is ignored, so the star document's interval of 4 applies.
TEST_F(SettingsTest, TheStarDocumentServesServersWithoutOneOfTheirOwn) {
  server_.SetIni("VXeSigLogLevel", "2");
  server_.ServerDoc("CN=Other/O=Acme", {{"RefreshCacheInterval", 9.0}});
  server_.ServerDoc("*", {{"RefreshCacheInterval", 4.0}});
  SharedBlock b = Attach();
  EXPECT_EQ(b.RefreshCacheInterval, 4u);
  EXPECT_TRUE(server_.Logged("GetServerConfiguration: loaded Default configuration for server *"));
}

// With an empty ServerName, not even the star document is applied, and the interval keeps its
// default of 0.
TEST_F(SettingsTest, WithoutItsOwnNameTheServerUsesTheDefaults) {
  server_.ServerDoc("*", {{"RefreshCacheInterval", 4.0}});
  server_.SetIni("ServerName", "");
  SharedBlock b = Attach();
  EXPECT_EQ(b.RefreshCacheInterval, 0u);
  EXPECT_TRUE(server_.Logged("GetServerConfiguration: failed to get server name - using defaults"));
}

// The stored formula separates its lines with a NUL (13 bytes in all). The block holds them joined
// by CR LF instead.
TEST_F(SettingsTest, FilterFormulaLineBreaksBecomeCrLf) {
  server_.ServerDoc("*", {{"FilterFormula", std::string("x := 1;\0x = 1", 13)}});
  SharedBlock b = Attach();
  EXPECT_STREQ(b.FilterFormula, "x := 1;\r\nx = 1");
  EXPECT_EQ(server_.Stat("NoConfig"), 1);  // the two-line formula compiles and passes
}

// 17 bytes of formula plus 2983 spaces make 3000 bytes. The absence of the overflow message in the
// log shows the formula was not refused.
TEST_F(SettingsTest, AFilterFormulaIsKeptWhenItFitsAndRefusedWhenItDoesNot) {
  // 3000 bytes fit the 4095-byte field: the formula is kept (and still decides).
  std::string fits = "Subject = \"Other\"" + std::string(2983, ' ');
  server_.ServerDoc("*", {{"FilterFormula", fits}});
  SharedBlock b = Attach();
  EXPECT_EQ(std::string(b.FilterFormula), fits);
  EXPECT_EQ(server_.Stat("GlobalFilter"), 1);
  EXPECT_FALSE(server_.Logged("samell"));
  // The first server is stopped so that the second TestServer reads its own star document when it
  // starts.
  server_.Stop();

  // 4094 bytes and one line break: 4096 bytes once converted, one too many.
  std::string too_long = "@False" + std::string(4087, ' ') + std::string(1, '\0') + "0";
  // 6 + 4087 + 1 = 4094 non-break bytes plus one NUL. Turning the NUL into CR LF gives 4096 bytes,
  // which does not fit the 4095-byte field. Because a kept "@False" would block the message, the
  // NoConfig pass shows the formula was dropped.
  TestServer other;
  other.ServerDoc("*", {{"FilterFormula", too_long}});
  ASSERT_EQ(other.Start(), NOERROR);
  other.Person(kSender, "jdoe");
  other.Deposit();
  EXPECT_TRUE(other.Logged("CONVERTNULLSTOCRLF.-Internal Error. Out buffer to samell"));
  EXPECT_EQ(other.Stat("NoConfig"), 1);  // an empty filter passes every message
}

// VXZozaDB moves the configuration database into a subfolder. The configuration name on the
// message comes from there, while the star document written into zoza.nsf is never seen.
TEST_F(SettingsTest, TheConfigurationDatabaseMayLiveInASubfolder) {
  server_.SetIni("VXZozaDB", "config/signatures.nsf");
  ASSERT_EQ(NSFDbCreate("config/signatures.nsf"), NOERROR);
  {
    UniqueDb db;
    // The handle is scoped so it is closed before documents are added and the server starts.
    ASSERT_EQ(NSFDbOpen("config/signatures.nsf", db.out()), NOERROR);
    ASSERT_EQ(ApplyBuiltinDesign(db.get(), "zoza"), NOERROR);
  }
  server_.Add("config/signatures.nsf", {{"Form", std::string("EmailSignature")},
                                        {"ConfigName", std::string("DEFAULT")},
                                        {"SignatureType", std::string("Default")}});
  server_.ServerDoc("*", {{"TimeStampEmails", std::string("1")}});  // in zoza.nsf: not read
  ASSERT_EQ(server_.Start(), NOERROR);
  UniqueNote m = server_.Message(server_.Deposit());
  EXPECT_EQ(NSFItemGetTextString(m.get(), "MAIL_SIG_CONFIGNAME").value_or(""), "DEFAULT");
  // MAIL_SIG_TIME is absent because TimeStampEmails exists only in zoza.nsf, which this server no
  // longer reads.
  EXPECT_FALSE(NSFItemIsPresent(m.get(), "MAIL_SIG_TIME"));
}

}  // namespace
}  // namespace zodi::testing
