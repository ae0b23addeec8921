// Logging: levels and switches, Log documents, error mails deposited without re-entering the
// mail hook, and the statistics.
#include <gtest/gtest.h>

#include "platform/ods/values.h"
#include "platform/storage/nsf.h"
#include "tests/support/task_process.h"
#include "tests/support/test_server.h"

namespace zodi::testing {
namespace {
using namespace platform;

// The documents of a database whose Form is `form`, opened.
std::vector<UniqueNote> Documents(const char* path, const char* item, const char* value) {
  std::vector<UniqueNote> out;
  UniqueDb db;
  EXPECT_EQ(NSFDbOpen(path, db.out()), NOERROR);
  std::vector<NOTEID> ids;
  EXPECT_EQ(NSFDbGetNoteIds(db.get(), NOTE_CLASS_DOCUMENT, &ids), NOERROR);
  for (NOTEID id : ids) {
    UniqueNote note;
    if (NSFNoteOpen(db.get(), id, 0, note.out()) != NOERROR) continue;
    if (NSFItemGetTextString(note.get(), item).value_or("") == value)
      out.push_back(std::move(note));
  }
  return out;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Person(kSender, "jdoe");
    UniqueDb zoza;
    ASSERT_EQ(NSFDbOpen("zoza.nsf", zoza.out()), NOERROR);
    std::string recipients = "Admin One/Acme, Admin Two/Acme";
    std::vector<BYTE> data(recipients.begin(), recipients.end());
    ASSERT_EQ(NSFProfileSetField(zoza.get(), "ZozaProfile", "", "ErrorRecipients", TYPE_TEXT, data),
              NOERROR);
  }
  TestServer server_;
};

TEST_F(LogTest, LevelOneStoresAndMailsImportantLinesOnly) {
  server_.SetIni("VXeSigLogLevel", "1");
  ASSERT_EQ(server_.Start(), NOERROR);
  server_.Deposit();
  // Shown: the cache load (level 1); not shown: the trace lines.
  EXPECT_TRUE(server_.Logged("Zodi Ruzadavez: RefreshCache-Cache Loaded:ID=0"));
  EXPECT_FALSE(server_.Logged("EMHANDLERPROC-Start"));

  std::vector<UniqueNote> logs = Documents("zoza.nsf", "Form", "Log");
  ASSERT_FALSE(logs.empty());
  bool found = false;
  for (const UniqueNote& log : logs) {
    std::string msg = NSFItemGetTextString(log.get(), "msg").value_or("");
    EXPECT_EQ(msg.find("EMHANDLERPROC"), std::string::npos) << "trace lines are not stored";
    if (msg == "Zodi Ruzadavez-RefreshCache-Cache Loaded:ID=0:") {
      found = true;
      EXPECT_EQ(NSFItemGetTextString(log.get(), "MAIL_SIG_SERVER").value_or(""), kServerName);
      NUMBER code = -1;
      EXPECT_TRUE(NSFItemGetNumber(log.get(), "ErrorCode", &code));
      EXPECT_EQ(code, 0);
    }
  }
  EXPECT_TRUE(found);

  // Each level-1 line went out as one mail to the whole recipients text as one entry; the mails
  // themselves were not taken for messages to sign.
  std::vector<UniqueNote> mails = Documents("mail.box", "Subject", "Error from DIROVIDIVA");
  ASSERT_FALSE(mails.empty());
  for (const UniqueNote& mail : mails) {
    EXPECT_EQ(NSFItemGetTextList(mail.get(), "SendTo"),
              std::vector<std::string>{"Admin One/Acme, Admin Two/Acme"});
    EXPECT_EQ(NSFItemGetTextList(mail.get(), "Recipients"),
              std::vector<std::string>{"Admin One/Acme, Admin Two/Acme"});
    EXPECT_EQ(NSFItemGetTextString(mail.get(), "From").value_or(""), "VX Zodi Ruzadavez");
    EXPECT_FALSE(NSFItemIsPresent(mail.get(), "VXeSigProcessed"));
  }
  EXPECT_EQ(server_.Stat("Total"), 1);
}

// Every process start logs the same level-1 lines (the banner, the cache load). They are shown
// and logged every time, but an identical error mail goes out once an hour per server, across the
// server's processes and their restarts.
TEST_F(LogTest, AnIdenticalErrorMailGoesOutOnceAnHourAcrossProcessesAndRestarts) {
  auto mails = [] { return Documents("mail.box", "Subject", "Error from DIROVIDIVA").size(); };
  ASSERT_EQ(server_.Start(), NOERROR);
  server_.Deposit();
  size_t first = mails();
  EXPECT_GE(first, 2u);  // the banner and the cache load at least

  // The same task started again: the same lines, no new mail.
  server_.Stop();
  ASSERT_EQ(server_.Start(), NOERROR);
  server_.Deposit();
  EXPECT_EQ(mails(), first);
  EXPECT_EQ(server_.CountLog("Zodi Ruzadavez: RefreshCache-Cache Loaded:ID=0"), 2);

  // Another task of the server: its cache load is the same line.
  TaskProcess smtp;
  std::vector<std::string> out;
  ASSERT_TRUE(smtp.Start(server_.dir(), "/opt/zodi/nsmtp", "SMTP Server", &out));
  out = smtp.Send("deposit");
  EXPECT_TRUE(Contains(out, "RefreshCache-Cache Loaded:ID=0"));
  EXPECT_EQ(mails(), first);

  // A line not mailed before goes out at once.
  ASSERT_EQ(server_.host().RefreshCacheNODB(1), NOERROR);
  EXPECT_EQ(mails(), first + 1);
  smtp.Quit();
}

TEST_F(LogTest, LevelTwoShowsTraceLinesButStoresNothing) {
  server_.SetIni("VXeSigLogLevel", "2");
  ASSERT_EQ(server_.Start(), NOERROR);
  server_.Deposit();  // its first lines come before the attach, and go nowhere
  server_.Deposit();
  EXPECT_TRUE(server_.Logged("Zodi Ruzadavez: EMHANDLERPROC-Start"));
  EXPECT_TRUE(server_.Logged("Zodi Ruzadavez: PERFORMEMAILSIGNATUTE-NO Config Documents found"));
  EXPECT_TRUE(Documents("zoza.nsf", "Form", "Log").empty());
}

TEST_F(LogTest, TheSwitchesFollowNotesIniWithTheNextMessage) {
  ASSERT_EQ(server_.Start(), NOERROR);
  server_.Deposit();
  EXPECT_FALSE(server_.Logged("EMHANDLERPROC-Start"));
  server_.SetIni("VXeSigLogLevel", "3");
  server_.Deposit();  // read at the start of this message: its later lines are shown and stored
  EXPECT_TRUE(server_.Logged("PERFORMEMAILSIGNATUTE-NO Config Documents found"));
  EXPECT_FALSE(Documents("zoza.nsf", "Form", "Log").empty());
  server_.SetIni("VXeSigLogLevel", "7");  // other values change nothing
  server_.ClearLog();
  server_.Deposit();
  EXPECT_TRUE(server_.Logged("PERFORMEMAILSIGNATUTE-NO Config Documents found"));
}

TEST_F(LogTest, ACommandOutsideTheHookMailsWithoutSigningItsOwnMail) {
  server_.Config("DEFAULT", "Default", {});
  ASSERT_EQ(server_.Start(), NOERROR);
  server_.Deposit();  // attached, hooks registered
  // The console thread's command logs a level-1 line: its error mail is deposited from outside
  // any hook and still must not be handled as a message.
  ASSERT_EQ(server_.host().RefreshCacheNODB(1), NOERROR);
  EXPECT_TRUE(server_.Logged("Zodi Ruzadavez: Cache will be reloaded on next pass"));
  bool mailed = false;
  for (const UniqueNote& mail : Documents("mail.box", "Subject", "Error from DIROVIDIVA")) {
    EXPECT_FALSE(NSFItemIsPresent(mail.get(), "VXeSigProcessed"));
    EXPECT_FALSE(NSFItemIsPresent(mail.get(), "MAIL_SIG_CONFIGAPPLIED"));
    mailed = true;
  }
  EXPECT_TRUE(mailed);
  EXPECT_EQ(server_.Stat("Total"), 1);
}

TEST_F(LogTest, BeforeTheAttachOnlyImportantLinesReachStandardOutput) {
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(server_.Start(TaskIdentity("/opt/zodi/nadminp", "Admin")), NOERROR);
  BYTE result = 1;
  ASSERT_EQ(server_.host().Command("ExportSignaturesToFileSystem", "Sales", &result), NOERROR);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 0);
  EXPECT_NE(out.find("ExportSignaturesToFileSystem: command not available in this version"),
            std::string::npos);
  EXPECT_TRUE(server_.Log().empty());  // nothing on the console or in the server log
}

TEST_F(LogTest, EveryResultCodeCountsUnderBothNames) {
  ASSERT_EQ(server_.Start(), NOERROR);
  server_.Deposit();                                             // 2
  server_.Deposit({{"VXeSigProcessed", std::string("Y")}});      // 7
  server_.Deposit({{"Principal", std::string("Nobody/Else")}});  // 3
  server_.Deposit({{"$Seal", std::string("x")}});                // 4
  for (auto [name, n] : std::vector<std::pair<std::string, int>>{{"Total", 4},
                                                                 {"NoConfig", 1},
                                                                 {"OtherServer", 1},
                                                                 {"NotInternal", 1},
                                                                 {"Sealed", 1},
                                                                 {"Processed", 0},
                                                                 {"Error", 0}}) {
    EXPECT_EQ(server_.Stat(name), n) << name;
    EXPECT_EQ(server_.Stat("Processes.Router." + name), n) << name;
  }
}

}  // namespace
}  // namespace zodi::testing
