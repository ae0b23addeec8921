/*
 * Exercises depositing into mail.box, routing it, and the statistics file, each test on a fresh
 * sample data directory that the built `zoza init --sample` creates and the fixture starts the
 * platform on. Messages enter through DepositMessage, or are built directly in the mail box for
 * inputs the deposit would not produce. Routing runs either in-process through RouteMailBox or as
 * a spawned `zoza route` child. Checks are made by counting documents and subjects in the
 * databases, and by reading the outbound folder's .eml and .envelope files. One test kills router
 * processes at random moments and then requires each message to have arrived exactly once
 * everywhere.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "platform/base/context.h"
#include "platform/em/em.h"
#include "platform/mail/mail.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/translate.h"
#include "tools/server/deposit.h"
#include "tools/server/route.h"
#include "tools/server/stats_file.h"

// Passed to posix_spawn so that the spawned router inherits this process's environment.
extern char** environ;

namespace zoza::server {
namespace {

using namespace platform;

// A sample data directory made by the real `zoza init --sample`, with the platform started on it.
class ServerTest : public ::testing::Test {
 protected:
  // The data directory is a subdirectory of the temporary directory; an ASSERT failing here stops
  // the test before its body runs.
  void SetUp() override {
    dir_ = std::make_unique<platform::testing::TempDir>();
    std::filesystem::path data = dir_->path() / "data";
    std::string cmd =
        std::string(Z_BIN_DIR) + "/zoza init --sample " + data.string() + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ASSERT_EQ(PlatformInit(data), NOERROR);
  }
  // Faults are cleared and the platform is stopped before the temporary directory is deleted, so
  // nothing injected or open outlives the test.
  void TearDown() override {
    ClearFaults();
    PlatformTerm();
    dir_.reset();
  }
  std::filesystem::path Data() const { return dir_->path() / "data"; }
  // Builds a CRLF message from a fixed local sender, so any non-delivery report goes back into
  // that sender's mail file; the subject is also the Message-ID's local part, so distinct subjects
  // give distinct Message-IDs.
  static std::string Message(const std::string& to, const std::string& subject = "Hello") {
    return "From: John Smith <john.smith@acme.example>\r\nTo: " + to + "\r\nSubject: " + subject +
           "\r\nDate: Sat, 12 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + subject +
           "@acme.example>\r\nContent-Type: text/plain\r\n\r\nHi there.\r\n";
  }
  // Counts only document notes; a database that fails to open is recorded as a test failure rather
  // than stopping the test.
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
  // With explicit recipients and a third argument of true, the message is given back but not kept:
  // the count stays at one.
  ASSERT_EQ(DepositMessage(raw, {"", {"olga.petrova@acme.example"}}, true, &r), NOERROR);
  EXPECT_EQ(Count("mail.box"), 1u);
  DepositResult bad;
  // A message with no recipient header and no envelope recipients is refused and nothing is
  // stored.
  EXPECT_EQ(DepositMessage("Subject: no recipients\r\n\r\nx\r\n", {}, false, &bad),
            ERR_MAIL_NO_RECIPIENTS);
  EXPECT_EQ(Count("mail.box"), 1u);
}

// A message deposited only to be taken out again never reaches mail.box's file: nothing is
// committed (its data version stays), no object of its large part is left, and the mail-box hook
// still sees the store (whose change comes back out) and the removal.
TEST_F(ServerTest, AMessageTakenBackOutIsNeverWrittenToTheFile) {
  // The counters are static because the handler must be a captureless lambda to convert to
  // EMHANDLER; they are reset because statics keep their values across tests in one process.
  static int stores = 0, removals = 0;
  stores = removals = 0;
  // Update events carrying UPDATE_DELETED are counted as removals and all others as stores; on a
  // store the Subject is rewritten so that the change can be looked for in the message handed
  // back.
  EMHANDLER on_update = [](EMRECORD* record) -> STATUS {
    if ((record->Args->update_flags & UPDATE_DELETED) != 0) {
      ++removals;
    } else {
      ++stores;
      (void)NSFItemSetText(record->Args->note, "Subject", "Seen on store");
    }
    return ERR_EM_CONTINUE;
  };
  HEMREGISTRATION reg = 0;
  ASSERT_EQ(EMRegister(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, on_update, 0, &reg), NOERROR);
  UniqueDb box;
  ASSERT_EQ(NSFDbOpen("mail.box", box.out()), NOERROR);
  // The data version is read before and after the small deposit only; equal values show that no
  // commit reached the file.
  uint64_t version_before = 0, version_after = 0;
  ASSERT_EQ(NSFDbDataVersion(box.get(), &version_before), NOERROR);
  // 300 KiB is large enough that the attachment is kept as an object rather than an item, which
  // the objects-table check below relies on.
  const std::string attachment(300 * 1024, 'a');  // beyond an item: the part becomes an object
  const std::string raw =
      "From: John Smith <john.smith@acme.example>\r\nTo: jane.doe@acme.example\r\n"
      "Subject: Hello\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nHi.\r\n--b\r\nContent-Type: text/plain; "
      "name=a.txt\r\n\r\n" +
      attachment + "\r\n--b--\r\n";
  DepositResult small, large;
  STATUS small_st = DepositMessage(Message("jane.doe@acme.example"), {}, true, &small);
  ASSERT_EQ(NSFDbDataVersion(box.get(), &version_after), NOERROR);
  STATUS large_st = DepositMessage(raw, {}, true, &large);
  // Deregistered before the results are asserted, so a failing deposit cannot leave the handler
  // registered.
  ASSERT_EQ(EMDeregister(reg), NOERROR);
  ASSERT_EQ(small_st, NOERROR);
  ASSERT_EQ(large_st, NOERROR);
  EXPECT_EQ(version_after, version_before);
  // Each of the two deposits gives exactly one store and one removal.
  EXPECT_EQ(stores, 2);
  EXPECT_EQ(removals, 2);
  EXPECT_NE(small.message.find("Subject: Seen on store\r\n"), std::string::npos) << small.message;
  EXPECT_NE(large.message.find(attachment), std::string::npos);
  EXPECT_EQ(Count("mail.box"), 0u);
  // The database handle is closed before the file is opened read-only through SQLite; a zero row
  // count in objects shows that the large part left nothing behind.
  box.reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((Data() / "mail.box").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM objects", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

// An extension that signs mail as the router opens it (a note-open handler) must see the
// deposited message opened, and its change is what comes back out.
TEST_F(ServerTest, ANoteOpenHandlerSeesTheDepositedMessageOpened) {
  static int opened = 0;
  opened = 0;
  EMHANDLER on_open = [](EMRECORD* record) -> STATUS {
    // Only opens that hand back a note are counted; the Subject change made here is what the
    // deposit must return.
    if (record->Args != nullptr && record->Args->note_out != nullptr) {
      ++opened;
      (void)NSFItemSetText(*record->Args->note_out, "Subject", "Seen on open");
    }
    return ERR_EM_CONTINUE;
  };
  HEMREGISTRATION reg = 0;
  ASSERT_EQ(EMRegister(EM_NSFNOTEOPEN, EM_REG_AFTER, on_open, 0, &reg), NOERROR);
  DepositResult r;
  STATUS st = DepositMessage(Message("jane.doe@acme.example"), {}, true, &r);
  ASSERT_EQ(EMDeregister(reg), NOERROR);
  ASSERT_EQ(st, NOERROR);
  EXPECT_EQ(opened, 1);
  EXPECT_NE(r.message.find("Subject: Seen on open\r\n"), std::string::npos) << r.message;
  EXPECT_EQ(Count("mail.box"), 0u);
}

// The first message reaches a local person, an outside address and an unknown local address; the
// second reaches a group through explicit recipients; the report about the unknown address is
// routed in the same run.
TEST_F(ServerTest, RoutingDeliversLocallyRelaysOutsideAndReportsUnknownRecipients) {
  DepositResult r;
  ASSERT_EQ(
      DepositMessage(Message("jane.doe@acme.example, bob@example.org, nobody@acme.example", "One"),
                     {}, false, &r),
      NOERROR);
  ASSERT_EQ(DepositMessage(Message("Sales Team", "Two"), {"", {"Sales Team"}}, false, &r), NOERROR);
  // Counts are taken before routing so the checks do not depend on what the sample data already
  // holds.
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
  // The sender is also a local person, so the report for the unknown address lands in his own mail
  // file.
  EXPECT_EQ(Count("mail/jsmith.nsf"), john_before + 2);  // "Two", and the report back to him

  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(Data() / "outbound"))
    files.push_back(e.path());
  ASSERT_EQ(files.size(), 2u);
  // Both files share the universal-ID stem, so sorting puts ".eml" before ".envelope" ('m' sorts
  // before 'n').
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files[0].extension(), ".eml");
  std::ifstream envelope(files[1]);
  std::string text((std::istreambuf_iterator<char>(envelope)), std::istreambuf_iterator<char>());
  // Only the outside recipient appears in the envelope; the local and unknown ones were handled
  // inside the server.
  EXPECT_EQ(text, "MAIL FROM:<john.smith@acme.example>\nRCPT TO:<bob@example.org>\n");
}

// The group is reached by its Internet address; the second message's From has no address, so its
// failure becomes an entry in report.errors rather than a report, and the message still leaves
// mail.box.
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
  // Makes the note update into the recipient's mail file fail with ERR_DB_FULL; RouteMailBox still
  // returns NOERROR and reports the failure as left and as an error naming the file.
  InjectFault("NSFNoteUpdate", "mail/jdoe.nsf", ERR_DB_FULL);
  RouteReport report;
  ASSERT_EQ(RouteMailBox({}, &report), NOERROR);
  EXPECT_EQ(report.left, 1u);
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_NE(report.errors[0].find("mail/jdoe.nsf"), std::string::npos);
  EXPECT_EQ(Count("mail.box"), 1u);
  // The same report object is reused; the second run is expected to deliver the message and empty
  // mail.box.
  ASSERT_EQ(RouteMailBox({}, &report), NOERROR);  // the next run delivers it
  EXPECT_EQ(report.left, 0u);
  EXPECT_EQ(Count("mail.box"), 0u);
}

// How many documents of a database carry each subject.
std::map<std::string, int> Subjects(const std::string& db) {
  // Notes that fail to open are skipped, and a document without a Subject is counted under the
  // empty string.
  std::map<std::string, int> out;
  UniqueDb h;
  EXPECT_EQ(NSFDbOpen(db, h.out()), NOERROR) << db;
  std::vector<NOTEID> ids;
  EXPECT_EQ(NSFDbGetNoteIds(h.get(), NOTE_CLASS_DOCUMENT, &ids), NOERROR);
  for (NOTEID id : ids) {
    UniqueNote n;
    if (NSFNoteOpen(h.get(), id, 0, n.out()) == NOERROR)
      ++out[LmbcsToUtf8(NSFItemGetTextString(n.get(), "Subject").value_or(""))];
  }
  return out;
}

// Points a person's MailFile somewhere else, as a careless directory edit would.
void SetMailFile(const std::string& full_name, const std::string& file) {
  UniqueDb names;
  ASSERT_EQ(NSFDbOpen("names.nsf", names.out()), NOERROR);
  std::vector<NOTEID> ids;
  EXPECT_EQ(NSFDbGetNoteIds(names.get(), NOTE_CLASS_DOCUMENT, &ids), NOERROR);
  for (NOTEID id : ids) {
    UniqueNote n;
    ASSERT_EQ(NSFNoteOpen(names.get(), id, 0, n.out()), NOERROR);
    std::vector<std::string> full = NSFItemGetTextList(n.get(), "FullName");
    if (full.size() < 2 || full[1] != full_name) continue;
    ASSERT_EQ(NSFItemSetText(n.get(), "MailFile", file), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
    return;
  }
  FAIL() << full_name;
}

std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(ServerTest, NoMailGoesIntoTheServersOwnFilesOrForgedEnvelopeLines) {
  // Three people are pointed at server files: mail.box itself, names given without its extension,
  // and a link to mail.box.
  SetMailFile("Wei Chen", "mail.box");
  SetMailFile("Maria Garcia", "names");
  // A relative link target resolves from the link's own directory, mail/, to the data directory's
  // mail.box.
  std::filesystem::create_symlink("../mail.box", Data() / "mail/loop.nsf");
  SetMailFile("Olga Petrova", "mail/loop.nsf");
  UniqueDb names;
  ASSERT_EQ(NSFDbOpen("names.nsf", names.out()), NOERROR);
  DWORD names_before = 0;
  EXPECT_EQ(NSFDbNoteCount(names.get(), NOTE_CLASS_DOCUMENT, &names_before), NOERROR);
  DepositResult r;
  ASSERT_EQ(DepositMessage(Message("wei.chen@acme.example, maria.garcia@acme.example, "
                                   "olga.petrova@acme.example, jane.doe@acme.example",
                                   "Own"),
                           {}, false, &r),
            NOERROR);
  // A Recipients entry with a line break (as an encoded To: field once gave) and an outside
  // sender, whose report goes out again.
  UniqueDb box;
  // The message is built directly in the mail box, bypassing the deposit's parsing, so that
  // Recipients entries can hold line breaks and angle brackets.
  ASSERT_EQ(MailOpenMessageFile("", box.out()), NOERROR);
  UniqueNote forged;
  ASSERT_EQ(MailCreateMessage(box.get(), forged.out()), NOERROR);
  ASSERT_EQ(NSFItemSetText(forged.get(), "Principal", "bob@example.org"), NOERROR);
  ASSERT_EQ(NSFItemSetText(forged.get(), "Subject", "Forged"), NOERROR);
  ASSERT_EQ(NSFItemSetTextList(forged.get(), "Recipients",
                               {"carol@partner.example\r\nRCPT TO:<victim@evil.example>",
                                "dave@partner.example>\nRCPT TO:<x@evil.example"}),
            NOERROR);
  ASSERT_EQ(MailAddBodyItem(forged.get(), MailBody{"x\r\n"}), NOERROR);
  ASSERT_EQ(MailTransferMessageLocal(forged.get()), NOERROR);
  // Both handles are released before routing so the router works on the stored message.
  forged.reset();
  box.reset();
  size_t jane_before = Count("mail/jdoe.nsf");

  RouteReport report;
  ASSERT_EQ(RouteMailBox({}, &report), NOERROR);
  EXPECT_TRUE(report.errors.empty()) << report.errors.front();
  // None of the three redirected copies was written into mail.box, and names.nsf keeps its
  // document count.
  EXPECT_EQ(Count("mail.box"), 0u) << "nothing was delivered back into mail.box";
  EXPECT_EQ(Count("mail/jdoe.nsf"), jane_before + 1);
  DWORD names_after = 0;
  EXPECT_EQ(NSFDbNoteCount(names.get(), NOTE_CLASS_DOCUMENT, &names_after), NOERROR);
  EXPECT_EQ(names_after, names_before);
  // One report about "Own" goes to the local sender; one about "Forged" goes back out to its
  // outside sender.
  EXPECT_EQ(report.reports, 2u);
  std::map<std::string, int> reports = Subjects("mail/jsmith.nsf");
  EXPECT_EQ(reports["DELIVERY FAILURE: Own"], 1);

  // The only outbound message is the report to bob, sent with the null reverse path.
  std::vector<std::filesystem::path> envelopes;
  for (const auto& e : std::filesystem::directory_iterator(Data() / "outbound"))
    if (e.path().extension() == ".envelope") envelopes.push_back(e.path());
  ASSERT_EQ(envelopes.size(), 1u);
  EXPECT_EQ(ReadText(envelopes[0]), "MAIL FROM:<>\nRCPT TO:<bob@example.org>\n");
  std::filesystem::path eml = envelopes[0];
  std::string bounce = ReadText(eml.replace_extension(".eml"));
  EXPECT_NE(bounce.find("Subject: DELIVERY FAILURE: Forged"), std::string::npos) << bounce;
  EXPECT_NE(bounce.find("not a valid address"), std::string::npos) << bounce;
  // No line of the report starts with "RCPT TO", so the recipients' text never became envelope
  // lines.
  EXPECT_EQ(bounce.find("\nRCPT TO"), std::string::npos) << bounce;
}

// Starts `zoza -d DATA route` as a child process with its output thrown away.
pid_t StartRoute(const std::filesystem::path& data) {
  std::string zoza = std::string(Z_BIN_DIR) + "/zoza";
  std::string dir = data.string();
  std::vector<char*> argv = {zoza.data(), const_cast<char*>("-d"), dir.data(),
                             const_cast<char*>("route"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, zoza.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

TEST_F(ServerTest, KillingTheRouterNeverDeliversAMessageTwice) {
  // Every message goes to three mail files, to the outbound folder and to someone unknown (a
  // report back to the sender), so a run killed anywhere leaves some message half routed.
  constexpr int kMessages = 24, kRounds = 6;
  const std::string to =
      "jane.doe@acme.example, wei.chen@acme.example, maria.garcia@acme.example, "
      "bob@example.org, nobody@acme.example";
  const std::vector<std::string> files = {"mail/jdoe.nsf", "mail/wchen.nsf", "mail/mgarcia.nsf"};
  // A fixed seed makes the wait counts and kill delays repeat from run to run.
  std::mt19937 random(20261212);
  int killed = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kMessages; ++i) {
      DepositResult r;
      ASSERT_EQ(DepositMessage(Message(to, "R" + std::to_string(round) + "M" + std::to_string(i)),
                               {}, false, &r),
                NOERROR);
    }
    // Killed until a run gets through; each run starts over on what is left. A run is killed
    // once it has taken a random number of messages out of mail.box, and a random moment later,
    // so that kills land inside deliveries however fast this build routes.
    bool finished = false;
    // At most 200 attempts per round; whatever is still left afterwards is routed in-process at
    // the end of the round.
    for (int attempt = 0; attempt < 200 && !finished; ++attempt) {
      const int64_t left = static_cast<int64_t>(Count("mail.box"));
      // Picks how many messages must leave mail.box before the kill, from 0 (kill almost at once)
      // up to all of them.
      const int64_t wait_for = std::uniform_int_distribution<int64_t>(0, left)(random);
      pid_t pid = StartRoute(Data());
      ASSERT_GT(pid, 0);
      int status = 0;
      pid_t done = 0;
      // Polls every 200 µs until the child has exited or has removed wait_for messages from
      // mail.box.
      while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 &&
             left - static_cast<int64_t>(Count("mail.box")) < wait_for) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      // A child that is still running is killed after a further random 0–3 ms and then reaped, so
      // its status is known.
      if (done == 0) {
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
        ::kill(pid, SIGKILL);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      }
      // A round ends on a normal exit whatever the exit code; only a death by signal counts as a
      // kill.
      finished = WIFEXITED(status);
      killed += WIFSIGNALED(status) ? 1 : 0;
    }
    RouteReport report;
    // Finishes whatever the killed runs left and requires that the run reports no errors.
    ASSERT_EQ(RouteMailBox({}, &report), NOERROR);
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();
    ASSERT_EQ(Count("mail.box"), 0u);
  }
  // Over the six rounds, more than twelve kills are required for the check to mean anything.
  EXPECT_GT(killed, 12) << "the runs were not killed often enough to mean anything";

  std::map<std::string, int> outbound;
  size_t envelopes = 0;
  for (const auto& e : std::filesystem::directory_iterator(Data() / "outbound")) {
    if (e.path().extension() == ".envelope") ++envelopes;
    if (e.path().extension() != ".eml") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = text.find("Subject: ");
    // The subject is taken from the first "Subject: " header up to its CR, giving one entry per
    // .eml file.
    ++outbound[text.substr(at + 9, text.find('\r', at) - at - 9)];
  }
  std::map<std::string, int> reports = Subjects("mail/jsmith.nsf");
  std::vector<std::map<std::string, int>> local;
  for (const std::string& f : files) local.push_back(Subjects(f));
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kMessages; ++i) {
      const std::string subject = "R" + std::to_string(round) + "M" + std::to_string(i);
      // Each subject must appear exactly once in each of the three mail files and in the outbound
      // folder, and must have exactly one report in the sender's file.
      for (size_t f = 0; f < files.size(); ++f)
        EXPECT_EQ(local[f][subject], 1) << subject << " in " << files[f];
      EXPECT_EQ(outbound[subject], 1) << subject << " in outbound/";
      EXPECT_EQ(reports["DELIVERY FAILURE: " + subject], 1) << subject << ": report";
    }
  }
  // One envelope per message overall shows that no retry wrote a second outbound pair.
  EXPECT_EQ(envelopes, size_t{kRounds} * kMessages);
}

// Totals 2 and 3 add to 5, Server.Name is replaced by B, and names that appear only once are kept;
// after the reset, reading the absent file gives an empty map.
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

// A resident server adds its statistics every minute: what changed since the last time, so that
// the file ends as if it had added them once, at its end.
TEST_F(ServerTest, StatisticsAddedAgainAddOnlyWhatChanged) {
  const std::string first = "Server.Name = A\nVMS.Error = 1\nVMS.Total = 2\n";
  const std::string second = "Server.Name = A\nVMS.Error = 1\nVMS.Other = 0\nVMS.Total = 7\n";
  const std::string third = "Server.Name = B\nVMS.Error = 4\nVMS.Other = 0\nVMS.Total = 7\n";
  EXPECT_EQ(ListingSince("", first), first);
  EXPECT_EQ(ListingSince(first, second), "VMS.Other = 0\nVMS.Total = 5\n");
  EXPECT_EQ(ListingSince(second, third), "Server.Name = B\nVMS.Error = 3\n");
  EXPECT_EQ(ListingSince(third, third), "");

  // Another run's 10 is already in the file; adding the three deltas makes Total 10+2+5=17 and
  // leaves Error at its latest value, 4.
  ASSERT_EQ(MergeStatisticsIntoFile("VMS.Total = 10\n"), NOERROR);  // another run's
  std::string merged;
  for (const std::string& now : {first, second, third}) {
    ASSERT_EQ(MergeStatisticsIntoFile(ListingSince(merged, now)), NOERROR);
    merged = now;
  }
  std::map<std::string, std::string> stats;
  ASSERT_EQ(ReadStatisticsFile(&stats), NOERROR);
  EXPECT_EQ(
      stats,
      (std::map<std::string, std::string>{
          {"Server.Name", "B"}, {"VMS.Error", "4"}, {"VMS.Other", "0"}, {"VMS.Total", "17"}}));
}

}  // namespace
}  // namespace zoza::server
