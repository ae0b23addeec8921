#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/base/context.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "tools/server/deposit.h"
#include "tools/server/route.h"
#include "tools/server/stats_file.h"

namespace zoza::server {
namespace {

using namespace platform;

// A sample data directory made by the real `zoza init --sample`, with the platform started on it.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<platform::testing::TempDir>();
    std::filesystem::path data = dir_->path() / "data";
    std::string cmd =
        std::string(Z_BIN_DIR) + "/zoza init --sample " + data.string() + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ASSERT_EQ(PlatformInit(data), NOERROR);
  }
  void TearDown() override {
    ClearFaults();
    PlatformTerm();
    dir_.reset();
  }
  std::filesystem::path Data() const { return dir_->path() / "data"; }
  static std::string Message(const std::string& to, const std::string& subject = "Hello") {
    return "From: John Smith <john.smith@acme.example>\r\nTo: " + to + "\r\nSubject: " + subject +
           "\r\nDate: Sat, 12 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + subject +
           "@acme.example>\r\nContent-Type: text/plain\r\n\r\nHi there.\r\n";
  }
  static size_t Count(const std::string& db) {
    UniqueDb h;
    EXPECT_EQ(NSFDbOpen(db, h.out()), NOERROR) << db;
    DWORD n = 0;
    EXPECT_EQ(NSFDbNoteCount(h.get(), NOTE_CLASS_DOCUMENT, &n), NOERROR);
    return n;
  }
  std::unique_ptr<platform::testing::TempDir> dir_;
};

TEST_F(ServerTest, DepositStoresTheMessageAndGivesItBackUnchanged) {
  std::string raw = Message("jane.doe@acme.example");
  DepositResult r;
  ASSERT_EQ(DepositMessage(raw, {}, false, &r), NOERROR);
  EXPECT_NE(r.note_id, 0u);
  EXPECT_EQ(r.message, raw);  // no extension loaded: nothing changes
  EXPECT_EQ(Count("mail.box"), 1u);
  ASSERT_EQ(DepositMessage(raw, {"", {"olga.petrova@acme.example"}}, true, &r), NOERROR);
  EXPECT_EQ(Count("mail.box"), 1u);
  DepositResult bad;
  EXPECT_EQ(DepositMessage("Subject: no recipients\r\n\r\nx\r\n", {}, false, &bad),
            ERR_MAIL_NO_RECIPIENTS);
  EXPECT_EQ(Count("mail.box"), 1u);
}

TEST_F(ServerTest, RoutingDeliversLocallyRelaysOutsideAndReportsUnknownRecipients) {
  DepositResult r;
  ASSERT_EQ(
      DepositMessage(Message("jane.doe@acme.example, bob@example.org, nobody@acme.example", "One"),
                     {}, false, &r),
      NOERROR);
  ASSERT_EQ(DepositMessage(Message("Sales Team", "Two"), {"", {"Sales Team"}}, false, &r), NOERROR);
  size_t jane_before = Count("mail/jdoe.nsf");
  size_t john_before = Count("mail/jsmith.nsf");
  RouteReport report;
  ASSERT_EQ(RouteMailBox({}, &report), NOERROR);
  EXPECT_TRUE(report.errors.empty()) << report.errors.front();
  EXPECT_EQ(report.messages, 3u);  // two deposits and the report about nobody@
  EXPECT_EQ(report.reports, 1u);
  EXPECT_EQ(report.outbound, 1u);
  EXPECT_EQ(report.left, 0u);
  EXPECT_EQ(Count("mail.box"), 0u);
  EXPECT_EQ(Count("mail/jdoe.nsf"), jane_before + 2);    // "One", and "Two" through the group
  EXPECT_EQ(Count("mail/jsmith.nsf"), john_before + 2);  // "Two", and the report back to him

  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(Data() / "outbound"))
    files.push_back(e.path());
  ASSERT_EQ(files.size(), 2u);
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files[0].extension(), ".eml");
  std::ifstream envelope(files[1]);
  std::string text((std::istreambuf_iterator<char>(envelope)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "MAIL FROM:<john.smith@acme.example>\nRCPT TO:<bob@example.org>\n");
}

TEST_F(ServerTest, GroupsAreReachedByTheirInternetAddressAndUnanswerableFailuresAreReported) {
  DepositResult r;
  ASSERT_EQ(DepositMessage(Message("sales@acme.example", "Team"), {}, false, &r), NOERROR);
  // A server's own mail whose sender is no address: its failure is reported, not answered.
  std::string from_server =
      "From: VX Zodi Ruzadavez\r\nTo: nobody@acme.example\r\nSubject: Error\r\n\r\nx\r\n";
  ASSERT_EQ(DepositMessage(from_server, {}, false, &r), NOERROR);
  size_t jane_before = Count("mail/jdoe.nsf");
  RouteReport report;
  ASSERT_EQ(RouteMailBox({}, &report), NOERROR);
  EXPECT_EQ(Count("mail/jdoe.nsf"), jane_before + 1);
  EXPECT_EQ(report.reports, 0u);
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_NE(report.errors[0].find("its sender cannot be told"), std::string::npos)
      << report.errors[0];
  EXPECT_EQ(Count("mail.box"), 0u);
}

TEST_F(ServerTest, AMessageThatCannotBeDeliveredStaysInTheMailBox) {
  DepositResult r;
  ASSERT_EQ(DepositMessage(Message("jane.doe@acme.example"), {}, false, &r), NOERROR);
  InjectFault("NSFNoteUpdate", "mail/jdoe.nsf", ERR_DB_FULL);
  RouteReport report;
  ASSERT_EQ(RouteMailBox({}, &report), NOERROR);
  EXPECT_EQ(report.left, 1u);
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_NE(report.errors[0].find("mail/jdoe.nsf"), std::string::npos);
  EXPECT_EQ(Count("mail.box"), 1u);
  ASSERT_EQ(RouteMailBox({}, &report), NOERROR);  // the next run delivers it
  EXPECT_EQ(report.left, 0u);
  EXPECT_EQ(Count("mail.box"), 0u);
}

TEST_F(ServerTest, StatisticsAddUpAcrossRuns) {
  ASSERT_EQ(MergeStatisticsIntoFile("VMS.Total = 2\nVMS.Processed = 1\nServer.Name = A\n"),
            NOERROR);
  ASSERT_EQ(MergeStatisticsIntoFile("VMS.Total = 3\nVMS.Error = 1\nServer.Name = B\n"), NOERROR);
  std::map<std::string, std::string> stats;
  ASSERT_EQ(ReadStatisticsFile(&stats), NOERROR);
  EXPECT_EQ(
      stats,
      (std::map<std::string, std::string>{
          {"Server.Name", "B"}, {"VMS.Error", "1"}, {"VMS.Processed", "1"}, {"VMS.Total", "5"}}));
  ASSERT_EQ(ResetStatisticsFile(), NOERROR);
  ASSERT_EQ(ReadStatisticsFile(&stats), NOERROR);
  EXPECT_TRUE(stats.empty());
}

}  // namespace
}  // namespace zoza::server
