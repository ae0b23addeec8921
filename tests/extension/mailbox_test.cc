// The per-message driver through the real hook path: every result code, the stamp, the time
// stamp, the cache dump and reloads, and that the server always goes on.
#include <regex>

#include <gtest/gtest.h>

#include "platform/base/context.h"
#include "platform/ods/mime.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"
#include "tests/support/test_server.h"

namespace zodi::testing {
namespace {
using namespace platform;

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.InitPlatform();
    server_.Person(kSender, "jdoe");
  }
  void Start() { ASSERT_EQ(server_.Start(), NOERROR); }
  // Deposits a message and returns it as stored.
  UniqueNote Send(const Items& items = {}) {
    NOTEID id = server_.Deposit(items);
    EXPECT_NE(id, 0u) << "the deposit must always go through";
    return server_.Message(id);
  }
  std::string Text(const UniqueNote& note, const char* item) {
    return NSFItemGetTextString(note.get(), item).value_or("<absent>");
  }
  // Total and the code's counter, both under the plain and the per-process name.
  void ExpectCounted(const std::string& counter, int n) {
    EXPECT_EQ(server_.Stat(counter), n) << counter;
    EXPECT_EQ(server_.Stat("Processes.Router." + counter), n) << counter;
  }
  TestServer server_;
};

TEST_F(DriverTest, StampsAFreshMessageAndCountsNoConfiguration) {
  Start();
  UniqueNote m = Send();
  EXPECT_EQ(Text(m, "VXeSigProcessed"), "Y");
  EXPECT_EQ(Text(m, "MAIL_SIG_VERSION"), "4.010-FP3");
  EXPECT_EQ(Text(m, "MAIL_SIG_PROCESS"), "Router");
  EXPECT_EQ(Text(m, "MAIL_SIG_SERVER"), kServerName);
  EXPECT_FALSE(NSFItemIsPresent(m.get(), "MAIL_SIG_TIME"));
  ExpectCounted("Total", 1);
  ExpectCounted("NoConfig", 1);
  ExpectCounted("Processed", 0);
}

TEST_F(DriverTest, AlreadyProcessedMessagesAreNotStampedAgain) {
  Start();
  for (const char* item : {"VXeSigProcessed", "X_VXeSigProcessed", "X$5FVxZozaProcessed"}) {
    UniqueNote m = Send({{item, std::string("Y")}});
    EXPECT_FALSE(NSFItemIsPresent(m.get(), "MAIL_SIG_VERSION")) << item;
  }
  ExpectCounted("OtherServer", 3);
  ExpectCounted("Total", 3);
}

struct FilterCase {
  const char* formula;
  bool passes;
};
class FilterTest : public DriverTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterTest, FilterFormulaDecidesByResultType) {
  server_.ServerDoc("*", {{"FilterFormula", std::string(GetParam().formula)}});
  Start();
  UniqueNote m = Send();
  // Filtered or not, the message is stamped so that no other server signs it later.
  EXPECT_EQ(Text(m, "VXeSigProcessed"), "Y");
  ExpectCounted(GetParam().passes ? "NoConfig" : "GlobalFilter", 1);
}

INSTANTIATE_TEST_SUITE_P(
    Formulas, FilterTest,
    ::testing::Values(FilterCase{"", true}, FilterCase{"@True", true}, FilterCase{"@False", false},
                      FilterCase{"0", false}, FilterCase{"\"some text\"", true},
                      FilterCase{"Subject = \"Hello\"", true},
                      FilterCase{"Subject = \"Other\"", false}, FilterCase{"@Text(@Now)", true},
                      // An error value is a result of another type than
                      // a number: true. A formula that does not compile
                      // is false.
                      FilterCase{"@Error", true}, FilterCase{"Subject + 1", true},
                      FilterCase{"1 +", false}),
    // Named by position: the default name prints the case's bytes, pointer included, which
    // differ from run to run, so that the test runner's filter would match no test at all.
    [](const ::testing::TestParamInfo<FilterCase>& param) {
      return "Case" + std::to_string(param.index);
    });

// The filter formula is stored (and kept in the shared block) as LMBCS, like every item text, and
// reaches the formula compiler unchanged: accented and non-Latin text decide as written.
TEST(FilterEncoding, AccentedAndNonLatinTextDecidesAsWritten) {
  struct Case {
    const char* formula;  // UTF-8 here, stored as LMBCS
    const char* subject;
    bool passes;
  };
  for (Case c :
       {Case{"Subject = \"Café\"", "Café", true}, Case{"Subject = \"Café\"", "Cafe", false},
        Case{"@Contains(Subject; \"日本語\")", "会議: 日本語の資料", true},
        Case{"@Contains(Subject; \"日本語\")", "会議の資料", false},
        Case{"Subject = \"Привет, Ελλάδα\"", "Привет, Ελλάδα", true}}) {
    TestServer server;
    server.Person(kSender, "jdoe");
    server.ServerDoc("*", {{"FilterFormula", Utf8ToLmbcs(c.formula)}});
    ASSERT_EQ(server.Start(), NOERROR);
    server.Deposit({{"Subject", Utf8ToLmbcs(c.subject)}});
    EXPECT_EQ(server.Stat(c.passes ? "NoConfig" : "GlobalFilter"), 1)
        << c.formula << " on " << c.subject;
    EXPECT_FALSE(server.Logged("RunFormula")) << c.formula;
  }
}

TEST_F(DriverTest, AFormulaThatDoesNotCompileRejectsEveryMessageAndIsLoggedOnce) {
  server_.ServerDoc("*", {{"FilterFormula", std::string("@NoSuchFunction(1)")}});
  Start();
  Send();
  Send();
  EXPECT_EQ(server_.CountLog("RunFormula-Failed to compile formula:@NoSuchFunction(1)"), 1);
  ExpectCounted("GlobalFilter", 2);
}

TEST_F(DriverTest, SendersOutsideTheDirectoryAreExternalUnlessAllowed) {
  Start();
  UniqueNote m = Send(
      {{"Principal", std::string("")}, {"From", std::string("Stranger <stranger@example.com>")}});
  EXPECT_EQ(Text(m, "VXeSigProcessed"), "Y");
  ExpectCounted("NotInternal", 1);
  server_.Stop();

  server_.ServerDoc("*", {{"AllowExternalUsers", std::string("1")}});
  Start();
  Send({{"Principal", std::string("stranger@example.com")}});
  ExpectCounted("NoConfig", 1);
  // The address inside angle brackets is the name looked up: this one is in the directory.
  Send({{"Principal", std::string("")}, {"From", std::string("John <jdoe@acme.com>")}});
  ExpectCounted("NoConfig", 2);
}

TEST_F(DriverTest, SealedSignedAndEncryptedMessages) {
  server_.Config("DEFAULT", "Default", {{"ConfigurationType", std::string("1")}});
  Start();
  // Sealed: left alone even though a configuration would apply.
  UniqueNote sealed = Send({{"$Seal", std::string("x")}});
  ExpectCounted("Sealed", 1);
  EXPECT_FALSE(NSFItemIsPresent(sealed.get(), "MAIL_SIG_CONFIGAPPLIED"));
  // Marked for encryption but not sealed yet: treated as sealed. "1" only.
  Send({{"Encrypt", std::string("1")}});
  ExpectCounted("Sealed", 2);
  Send({{"Encrypt", std::string("0")}});
  ExpectCounted("Sealed", 2);
  // Signed, and the configuration does not allow unsigning: counted and kept signed.
  UniqueNote signed_note = Send({{"$Signature", std::string("sig")}});
  ExpectCounted("Signed", 1);
  EXPECT_TRUE(NSFItemIsPresent(signed_note.get(), "$Signature"));
  EXPECT_EQ(Text(signed_note, "MAIL_SIG_CONFIGNAME"), "DEFAULT");
}

TEST_F(DriverTest, ASignedMessageIsUnsignedWhenItsConfigurationAllowsIt) {
  server_.Config("DEFAULT", "Default", {{"UnsignFlag", std::string("Y")}});
  Start();
  UniqueNote m = Send({{"$Signature", std::string("sig")}});
  EXPECT_FALSE(NSFItemIsPresent(m.get(), "$Signature"));
  // Nothing is inserted yet: the insertion's answer is "unknown".
  ExpectCounted("Unknown", 1);
  ExpectCounted("Signed", 0);
}

TEST_F(DriverTest, ASignatureThatCannotBeTakenOffLeavesTheMessageAlone) {
  server_.Config("DEFAULT", "Default", {{"UnsignFlag", std::string("Y")}});
  Start();
  // Opaque S/MIME: the signed content is inside the signature, which cannot be taken off.
  UniqueDb box;
  ASSERT_EQ(NSFDbOpen("mail.box", box.out()), NOERROR);
  UniqueNote note;
  ASSERT_EQ(NSFNoteCreate(box.get(), note.out()), NOERROR);
  SetItems(note.get(), {{"Form", std::string("Memo")},
                        {"Principal", std::string(kSender)},
                        {"Recipients", std::vector<std::string>{"someone@example.com"}}});
  MIME_PART header;
  header.PartType = MIME_PART_BODY;
  header.Flags = MIME_PART_HAS_HEADERS;
  std::vector<BYTE> part;
  ASSERT_EQ(AppendMimePart(header, "",
                           "Content-Type: application/pkcs7-mime; smime-type=signed-data\r\n\r\n",
                           "MIIB", false, &part),
            NOERROR);
  ASSERT_EQ(NSFItemAppend(note.get(), 0, "Body", TYPE_MIME_PART, part), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
  ExpectCounted("Signed", 1);
  ExpectCounted("Unknown", 0);
}

TEST_F(DriverTest, AnUnavailableConfigurationDatabaseIsAnErrorAndTheMessageGoesOn) {
  server_.ServerDoc("*", {{"TimeStampEmails", std::string("1")}});
  Start();
  Send();  // attaches, builds the cache and keeps the configuration database open
  // The kept database fails its check at the next message's start, as an open would.
  InjectFault("NSFDbDataVersion", "zoza.nsf", ERR_DB_BUSY);
  UniqueNote m = Send();
  EXPECT_TRUE(server_.Logged("Failed to open signature configuration database: "));
  ExpectCounted("Error", 1);
  EXPECT_FALSE(NSFItemIsPresent(m.get(), "VXeSigProcessed"));
  EXPECT_EQ(NSFItemGetTextListEntries(m.get(), "MAIL_SIG_TIME"), 2);
}

TEST_F(DriverTest, AnExceptionInTheMiddleOfAMessageStillCountsTheThreadOutOfTheCache) {
  Start();
  Send();  // attaches and builds the cache
  // The handler's own database check runs out of memory: the hook's guard logs it, and the thread
  // must have left the cache, or this process could never reload it again.
  InjectOutOfMemory("NSFDbDataVersion", "zoza.nsf");
  Send();
  EXPECT_TRUE(server_.Logged("GLOBAL ERROR;file extmngr.cc line "));
  server_.ClearLog();
  Send({{"VXReloadCache", std::string("1")}});
  EXPECT_FALSE(server_.Logged("Unable to refresh the cache as Threads are accessing it"));
  EXPECT_TRUE(server_.Logged("RefreshCache-Cache Loaded:ID=1"));
}

TEST_F(DriverTest, TimeStampHoldsStartThenEnd) {
  server_.ServerDoc("*", {{"TimeStampEmails", std::string("1")}});
  Start();
  UniqueNote m = Send();
  std::vector<std::string> stamps = NSFItemGetTextList(m.get(), "MAIL_SIG_TIME");
  ASSERT_EQ(stamps.size(), 2u);
  const std::regex format(
      "CN=Mail1/O=Acme\\(router\\):\\d{4}-\\d{1,2}-\\d{1,2}   \\d{1,2}:\\d{1,2}:\\d{1,2}\\.\\d{2}");
  EXPECT_EQ(stamps[0].substr(0, 2), "S:");
  EXPECT_EQ(stamps[1].substr(0, 2), "E:");
  EXPECT_TRUE(std::regex_match(stamps[0].substr(2), format)) << stamps[0];
  EXPECT_TRUE(std::regex_match(stamps[1].substr(2), format)) << stamps[1];
}

TEST_F(DriverTest, ReloadItemRebuildsTheCacheWithTheNextNumber) {
  server_.SetIni("VXeSigLogLevel", "2");
  Start();
  Send();
  EXPECT_TRUE(server_.Logged("Zodi Ruzadavez: RefreshCache-Cache Loaded:ID=0"));
  Send({{"VXReloadCache", std::string("1")}});
  EXPECT_TRUE(server_.Logged("RefreshCacheEmailCheck-Refresh Detected"));
  EXPECT_TRUE(server_.Logged("RefreshCache-Cache Deleted"));
  EXPECT_TRUE(server_.Logged("RefreshCache-Cache Loaded:ID=1"));
  server_.ClearLog();
  Send();
  EXPECT_FALSE(server_.Logged("RefreshCache-Cache Loaded"));
}

TEST_F(DriverTest, CacheDumpListsTheGroupAndUserConfigurationCaches) {
  server_.ServerDoc("*", {{"CacheGroupsAndUsers", std::string("1")}});
  server_.Group("Nobody Here", {"CN=Someone/O=Acme"});
  server_.Config("DEFAULT", "Default", {{"ExclusionGroup", std::string("Nobody Here")}});
  Start();
  Send();
  Send({{"VXeSigDumpCache", std::string("1")}});
  // The exclusion group is cached with its members, and its member (by its directory key, the
  // abbreviated name), tested for being a group, with the answer that it is none.
  EXPECT_TRUE(server_.Logged("---Cache Dump(Group) for process 'Router' - Entries 2---"));
  EXPECT_TRUE(server_.Logged("0 - 'Nobody Here' - 'is a valid group' - Valid Until '"));
  EXPECT_TRUE(server_.Logged("1 - 'Someone/Acme' - 'is NOT a valid group' - Valid Until '"));
  EXPECT_TRUE(server_.Logged("---END Cache Dump(Group) for process 'Router'---"));
  EXPECT_TRUE(server_.Logged("---Cache Dump(Config) for process 'Router' - Entries 1---"));
  EXPECT_TRUE(server_.Logged("0 - 'CN=John Doe/O=Acme' - 'DEFAULT' - Valid Until '"));
  EXPECT_TRUE(server_.Logged("---END Cache Dump(Config) for process 'Router'---"));
}

}  // namespace
}  // namespace zodi::testing
