/*
 * Tests the add-in platform layer: the log line format and where lines go, the server name and
 * domain read from notes.ini, the process-wide terminate flag, the statistics table with its
 * per-thread tallies, and message queues kept as locked files. Each fixture is a
 * testing::DataDirTest, which provides data_dir() with the platform initialised on it. A test that
 * calls PlatformTerm calls PlatformInit(data_dir()) again before it ends, so later steps and
 * teardown find the platform initialised. Tests that fork report the child's result through its
 * exit code or a pipe, because gtest expectations that fail in the child never reach the parent.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/addin/log.h"
#include "platform/addin/mq.h"
#include "platform/addin/server.h"
#include "platform/addin/stats.h"
#include "platform/base/context.h"
#include "platform/base/status.h"
#include "platform/testing/temp_dir.h"

namespace platform {
namespace {

// Returns each line without its newline. A file that cannot be opened gives an empty vector,
// because the first getline fails.
std::vector<std::string> FileLines(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Matches a whole stamped line and captures the text after it. The stamp is 19 characters plus
// three blanks, which is where the 22 used below comes from.
const std::regex kStampedLine(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d   (.*))");

// ---- log ----

class LogTest : public testing::DataDirTest {
 protected:
  // The sink appends under mu_ because several threads log at once. Echo is off so test output
  // stays quiet; the file is still written.
  void SetUp() override {
    testing::DataDirTest::SetUp();
    SetAddInLogSink(
        [this](std::string_view line) {
          std::lock_guard lock(mu_);
          captured_.emplace_back(line);
        },
        /*echo_to_stdout=*/false);
  }
  // The sink captures this, so it must be removed before the fixture goes away. Every thread that
  // logs has already joined by this point.
  void TearDown() override {
    SetAddInLogSink(nullptr);
    testing::DataDirTest::TearDown();
  }
  std::vector<std::string> Captured() {
    std::lock_guard lock(mu_);
    return captured_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> captured_;
};

// localtime_r follows TZ, so the test sets UTC to fix the expected stamps and restores the
// caller's TZ afterwards. The third case shows that empty text with a non-zero status puts ": "
// right after the three blanks.
TEST(LogFormatTest, LocalTimePrefixTextAndErrorText) {
  const char* old_tz = std::getenv("TZ");
  std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  struct Case {
    int64_t when;
    std::string text;
    STATUS status;
    std::string line;
  } cases[] = {
      {1797082983, "Router: shutdown complete", NOERROR,
       "12/12/2026 13:43:03   Router: shutdown complete"},
      {1798859045, "Open failed", ERR_DB_BUSY,
       "01/02/2027 03:04:05   Open failed: " + std::string(StatusText(ERR_DB_BUSY))},
      {1798859045, "", 0x7FFF, "01/02/2027 03:04:05   : Unknown error 0x7FFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(AddInFormatLogLine(c.when, c.text, c.status), c.line);

  ::setenv("TZ", "CET-1", 1);  // local time, not UTC
  ::tzset();
  // In the POSIX TZ string "CET-1" the zone is one hour east of UTC, so 13:43:03 UTC is stamped
  // 14:43:03.
  EXPECT_EQ(AddInFormatLogLine(1797082983, "x", NOERROR), "12/12/2026 14:43:03   x");
  if (old_tz) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST_F(LogTest, LineGoesToSinkFileAndConsoleAlike) {
  ::testing::internal::CaptureStdout();
  // With no sink, LogLine echoes to stdout whatever the echo flag says, so this first line reaches
  // both the console and the file.
  SetAddInLogSink(nullptr);  // default: console on
  AddInLogMessageText("Task %s started %d times", NOERROR, "Router", 3);
  std::string console = ::testing::internal::GetCapturedStdout();

  SetAddInLogSink([](std::string_view) {}, /*echo_to_stdout=*/false);
  ::testing::internal::CaptureStdout();
  AddInLogMessageText("MQ open failed for %s", ERR_MQ_NOT_FOUND, "_SERVER");
  // The text is taken as it is: "%s" and "%d" stay literal and no arguments are read.
  AddInLogMessagePlainText("100% plain %s %d");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // suppressed for tests

  EXPECT_EQ(AddInLogFilePath(), data_dir() / "log.txt");
  std::vector<std::string> file = FileLines(AddInLogFilePath());
  ASSERT_EQ(file.size(), 3u);
  // Console and file receive the same line, the console copy with its newline.
  EXPECT_EQ(console, file[0] + "\n");
  const std::string expected[] = {
      "Task Router started 3 times",
      "MQ open failed for _SERVER: " + std::string(StatusText(ERR_MQ_NOT_FOUND)),
      "100% plain %s %d",
  };
  for (size_t i = 0; i < 3; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(file[i], m, kStampedLine)) << file[i];
    EXPECT_EQ(m[1], expected[i]);
  }
}

// A 5000-character argument arrives unshortened, giving 22 + 5000 characters. After PlatformTerm,
// AddInLogFilePath is empty, so the second line reaches only the sink and the file keeps the first
// line alone.
TEST_F(LogTest, SinkSeesEveryLineAndFileIsOptionalWithoutDataDirectory) {
  AddInLogMessageText("%s", NOERROR, std::string(5000, 'a').c_str());  // no length limit
  PlatformTerm();
  AddInLogMessageText("after term", ERR_IO);  // no data directory: sink (and console) only
  // Re-initialised before the checks, because AddInLogFilePath needs the data directory again.
  ASSERT_EQ(PlatformInit(data_dir()), NOERROR);
  std::vector<std::string> got = Captured();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].size(), 22u + 5000u);
  EXPECT_EQ(got[1].substr(22), "after term: " + std::string(StatusText(ERR_IO)));
  EXPECT_EQ(FileLines(AddInLogFilePath()), std::vector<std::string>{got[0]});
}

TEST_F(LogTest, LinesOfManyThreadsAndTwoProcessesNeverMix) {
  constexpr int kThreads = 8, kLines = 200;
  // Each of 8 threads writes 200 lines of about 600 characters, tagged with the writer, the thread
  // and the line index.
  auto write_lines = [](const std::string& who) {
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
      pool.emplace_back([=] {
        for (int i = 0; i < kLines; ++i) {
          // Long lines make a torn write likely to show if lines were written in pieces.
          AddInLogMessageText("%s-%d-%d %s", NOERROR, who.c_str(), t, i,
                              std::string(600, static_cast<char>('a' + t)).c_str());
        }
      });
    }
    for (auto& th : pool) th.join();
  };
  // The fork comes before the parent starts any thread, so the child holds only the threads it
  // starts itself.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child's copy of the fixture sink would collect into memory nobody reads, so it is
    // swapped for one that discards. The child's lines then go only to the shared file.
    SetAddInLogSink([](std::string_view) {}, false);
    write_lines("child");
    ::_exit(0);
  }
  ASSERT_GT(pid, 0);
  write_lines("parent");
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::vector<std::string> file = FileLines(AddInLogFilePath());
  // Two processes times 8 threads times 200 lines gives 3200 lines, and every one must be whole.
  ASSERT_EQ(file.size(), 2u * kThreads * kLines);
  // Group 4 is the first filler letter and \4{599} requires 599 more of the same letter. A line
  // spliced from two writers fails here, or fails at the letter check that follows.
  const std::regex body(R"((parent|child)-(\d)-(\d+) ([a-h])\4{599})");
  std::map<std::string, int> per_writer;
  for (const std::string& line : file) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kStampedLine)) << line.substr(0, 80);
    std::string text = m[1];
    std::smatch b;
    ASSERT_TRUE(std::regex_match(text, b, body)) << text.substr(0, 80);
    EXPECT_EQ(b[4].str()[0], 'a' + std::stoi(b[2]));
    ++per_writer[b[1].str() + b[2].str()];
  }
  // 16 keys such as "parent3" or "child7", each with exactly 200 lines.
  EXPECT_EQ(per_writer.size(), 2u * kThreads);
  for (const auto& [writer, count] : per_writer) EXPECT_EQ(count, kLines) << writer;
}

// ---- server identity and quit flag ----

using ServerTest = testing::DataDirTest;

// Failure still clears the out-string: "stale" becomes "". An entry with an empty value counts as
// absent, and a "[Notes]" section line is accepted.
TEST_F(ServerTest, NameAndDomainComeFromNotesIni) {
  std::string name = "stale", domain = "stale";
  EXPECT_EQ(AddInGetServerName(&name), ERR_NO_SERVER_NAME);
  EXPECT_EQ(name, "");
  EXPECT_EQ(AddInGetServerDomain(&domain), ERR_NO_DOMAIN);

  dir().Write("notes.ini", "ServerName=\nDomain=\n");
  EXPECT_EQ(AddInGetServerName(&name), ERR_NO_SERVER_NAME);  // empty counts as absent
  EXPECT_EQ(AddInGetServerDomain(&domain), ERR_NO_DOMAIN);

  dir().Write("notes.ini", "[Notes]\nServerName=CN=Mail1/O=Acme\nDomain=AcmeDom\n");
  EXPECT_EQ(AddInGetServerName(&name), NOERROR);
  EXPECT_EQ(name, "CN=Mail1/O=Acme");
  EXPECT_EQ(AddInGetServerDomain(&domain), NOERROR);
  EXPECT_EQ(domain, "AcmeDom");

  PlatformTerm();
  EXPECT_EQ(AddInGetServerName(&name), ERR_NOT_INITIALIZED);
  ASSERT_EQ(PlatformInit(data_dir()), NOERROR);
}

// The handler only sets the flag, which shows the setter can be called from signal context. raise
// runs the handler before it returns, and the old action is restored at once. The flag is
// process-wide, so the test leaves it false for other tests.
TEST(QuitFlagTest, SetByTheHostAlsoFromASignalHandler) {
  EXPECT_FALSE(AddInShouldTerminate());
  struct sigaction sa {
  }, old{};
  sa.sa_handler = [](int) { AddInSetTerminate(true); };
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
  ::raise(SIGUSR1);
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(AddInShouldTerminate());
  AddInSetTerminate(false);
  EXPECT_FALSE(AddInShouldTerminate());
}

// ---- statistics ----

using StatsTest = testing::DataDirTest;

TEST_F(StatsTest, AdditiveUpdatesAddUpOthersReplace) {
  // The literal 3 used below must mean unique plus additive, so the assert pins that value.
  const WORD kExtensionFlags = ST_UNIQUE | ST_ADDITIVE;
  ASSERT_EQ(kExtensionFlags, 3);
  int32_t one = 1, zero = 0;
  EXPECT_EQ(StatUpdate("VMS", "Total", kExtensionFlags, VT_LONG, &zero), NOERROR);
  // Total becomes 0 + 1 + 1 + 1 + 2 = 5. The update with "vms"/"TOTAL" adds to the same entry, so
  // names compare without regard to case.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(StatUpdate("VMS", "Total", 3, VT_LONG, &one), NOERROR);
  EXPECT_EQ(StatUpdateLong("vms", "TOTAL", 3, 2), NOERROR);  // same statistic, any case

  StatValue v;
  ASSERT_EQ(StatQueryValue("VMS", "Total", &v), NOERROR);
  EXPECT_EQ(v.type, VT_LONG);
  EXPECT_EQ(v.flags, 3);
  EXPECT_EQ(v.long_value, 5);

  EXPECT_EQ(StatUpdateLong("VMS", "Gauge", 0, 10), NOERROR);
  EXPECT_EQ(StatUpdateLong("VMS", "Gauge", 0, 4), NOERROR);  // not additive: replaces
  ASSERT_EQ(StatQueryValue("VMS", "Gauge", &v), NOERROR);
  EXPECT_EQ(v.long_value, 4);

  // Additive longs wrap rather than saturate: INT32_MAX + 1 gives INT32_MIN.
  EXPECT_EQ(StatUpdateLong("VMS", "Wrap", 3, INT32_MAX), NOERROR);
  EXPECT_EQ(StatUpdateLong("VMS", "Wrap", 3, 1), NOERROR);
  ASSERT_EQ(StatQueryValue("VMS", "Wrap", &v), NOERROR);
  EXPECT_EQ(v.long_value, INT32_MIN);

  double half = 0.5;
  EXPECT_EQ(StatUpdate("VMS", "Load", ST_ADDITIVE, VT_NUMBER, &half), NOERROR);
  EXPECT_EQ(StatUpdate("VMS", "Load", ST_ADDITIVE, VT_NUMBER, &half), NOERROR);
  EXPECT_EQ(StatUpdateText("VMS", "Version", "4.010"), NOERROR);
  EXPECT_EQ(StatUpdateText("VMS", "Version", "4.010-FP3"), NOERROR);
  ASSERT_EQ(StatQueryValue("vms", "version", &v), NOERROR);
  EXPECT_EQ(v.ToString(), "4.010-FP3");
  // 0.5 + 0.5 adds up to 1, which ToString prints as "1".
  ASSERT_EQ(StatQueryValue("VMS", "Load", &v), NOERROR);
  EXPECT_EQ(v.ToString(), "1");

  // A type clash is refused and changes nothing.
  EXPECT_EQ(StatUpdateText("VMS", "Total", "x"), ERR_STAT_TYPE);
  ASSERT_EQ(StatQueryValue("VMS", "Total", &v), NOERROR);
  EXPECT_EQ(v.long_value, 5);
}

TEST_F(StatsTest, BadArgumentsAreRefused) {
  int32_t one = 1;
  struct Case {
    std::string facility, name;
    WORD type;
    const void* value;
  } cases[] = {
      {"", "Total", VT_LONG, &one},
      {"VMS", "", VT_LONG, &one},
      {"VMS", "Total", VT_LONG, nullptr},
      {"VMS", "Total", 99, &one},
  };
  for (const Case& c : cases) {
    // Flags stay 3 throughout, so each refusal comes from the empty name, the null value or the
    // unknown type 99.
    EXPECT_EQ(StatUpdate(c.facility, c.name, 3, c.type, c.value), ERR_INVALID_ARGUMENT)
        << c.facility << "." << c.name << " type " << c.type;
  }
  // An empty listing shows that no refused update created an entry.
  EXPECT_EQ(StatQuery(), "");
}

TEST_F(StatsTest, ListingIsSortedByFacilityThenNameAndDeleteRemoves) {
  EXPECT_EQ(StatUpdateLong("VMS", "Total", 3, 7), NOERROR);
  EXPECT_EQ(StatUpdateLong("VMS", "Processes.Router.Total", 3, 2), NOERROR);
  EXPECT_EQ(StatUpdateLong("VMS", "error", 3, 1), NOERROR);
  EXPECT_EQ(StatUpdateText("Mail", "State", "running"), NOERROR);
  EXPECT_EQ(StatUpdateLong("VMSX", "Other", 3, 9),
            NOERROR);  // a facility with VMS as prefix is another facility

  // Names sort without regard to case: "error" comes before "Processes" and "Total", although
  // plain byte order would put lowercase last. Facilities sort too, so Mail comes before VMS and
  // VMS before VMSX.
  EXPECT_EQ(StatQuery(),
            "Mail.State = running\n"
            "VMS.error = 1\n"
            "VMS.Processes.Router.Total = 2\n"
            "VMS.Total = 7\n"
            "VMSX.Other = 9\n");
  // The facility filter matches the whole facility without regard to case, so VMSX is not listed.
  EXPECT_EQ(StatQuery("vms"),
            "VMS.error = 1\n"
            "VMS.Processes.Router.Total = 2\n"
            "VMS.Total = 7\n");
  EXPECT_EQ(StatQuery("Nothing"), "");

  EXPECT_EQ(StatDelete("VMS", "Processes.Router.Total"), NOERROR);
  EXPECT_EQ(StatDelete("VMS", "Processes.Router.Total"), ERR_NOT_FOUND);
  StatValue v;
  EXPECT_EQ(StatQueryValue("VMS", "Processes.Router.Total", &v), ERR_NOT_FOUND);
  // A deleted counter starts again from its next update.
  EXPECT_EQ(StatUpdateLong("VMS", "Processes.Router.Total", 3, 1), NOERROR);
  ASSERT_EQ(StatQueryValue("VMS", "Processes.Router.Total", &v), NOERROR);
  EXPECT_EQ(v.long_value, 1);

  PlatformTerm();  // every platform run starts without statistics
  EXPECT_EQ(StatQuery(), "");
  ASSERT_EQ(PlatformInit(data_dir()), NOERROR);
}

// 8 threads add 1 to one shared counter 20000 times each, so Total must be 160000. Each thread
// also counts its own entry and now and then replaces a shared text among the additions.
TEST_F(StatsTest, ConcurrentUpdatesLoseNothing) {
  constexpr int kThreads = 8, kUpdates = 20000;
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([t] {
      std::string own = "Processes.T" + std::to_string(t) + ".Total";
      for (int i = 0; i < kUpdates; ++i) {
        EXPECT_EQ(StatUpdateLong("VMS", "Total", 3, 1), NOERROR);
        EXPECT_EQ(StatUpdateLong("VMS", own, 3, 1), NOERROR);
        if (i % 1000 == 0) {
          EXPECT_EQ(StatUpdateText("VMS", "Last", own), NOERROR);
        }
      }
    });
  }
  for (auto& th : pool) th.join();
  StatValue v;
  ASSERT_EQ(StatQueryValue("VMS", "Total", &v), NOERROR);
  EXPECT_EQ(v.long_value, kThreads * kUpdates);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(StatQueryValue("VMS", "Processes.T" + std::to_string(t) + ".Total", &v), NOERROR);
    EXPECT_EQ(v.long_value, kUpdates);
  }
}

// A thread's tally holds what that thread counted, while others count the same statistics: a
// server signing many messages at once tells each client what its own message counted as.
TEST_F(StatsTest, ThreadTallyHoldsOnlyThatThreadsAdditions) {
  constexpr int kThreads = 4, kUpdates = 5000;
  std::vector<std::thread> pool;
  std::vector<int64_t> processed(kThreads), errors(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([&, t] {
      StatThreadTally tally;
      for (int i = 0; i < kUpdates; ++i) {
        EXPECT_EQ(StatUpdateLong("VMS", "Processed", 3, 1), NOERROR);
        if (i % (t + 1) == 0) EXPECT_EQ(StatUpdateLong("VMS", "Error", 3, 2), NOERROR);
      }
      // Replacing a value is not an addition; names compare as the table compares them.
      EXPECT_EQ(StatUpdateLong("VMS", "Processed", 0, 1000), NOERROR);
      // Each thread's tally holds its own 5000 additions of 1, though all four threads add to the
      // same Processed. The replace with flags 0 and value 1000 does not count.
      processed[t] = tally.Added("vms", "PROCESSED");
      errors[t] = tally.Added("VMS", "Error");
    });
  }
  for (auto& th : pool) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(processed[t], kUpdates) << t;
    // Error is added when i is a multiple of t + 1. For i in 0..4999 that happens ceil(5000 / (t +
    // 1)) = (5000 + t) / (t + 1) times; for t = 2 that is 1667 times 2 = 3334.
    EXPECT_EQ(errors[t], 2 * ((kUpdates + t) / (t + 1))) << t;
  }

  // Nested: the inner tally takes the updates while it is open; a refused update counts nowhere.
  StatThreadTally outer;
  // The outer tally gets this update and the one after the inner block. The update inside goes
  // only to the inner tally, so outer shows 2, not 3.
  EXPECT_EQ(StatUpdateLong("VMS", "Total", 3, 1), NOERROR);
  {
    StatThreadTally inner;
    EXPECT_EQ(StatUpdateLong("VMS", "Total", 3, 1), NOERROR);
    EXPECT_EQ(StatUpdateText("VMS", "Label", "x"), NOERROR);
    // Label holds text, so the long update is refused with a type error and no tally records it.
    EXPECT_EQ(StatUpdateLong("VMS", "Label", 3, 1), ERR_STAT_TYPE);
    EXPECT_EQ(inner.Added("VMS", "Total"), 1);
    EXPECT_EQ(inner.Added("VMS", "Label"), 0);
  }
  EXPECT_EQ(StatUpdateLong("VMS", "Total", 3, 1), NOERROR);
  EXPECT_EQ(outer.Added("VMS", "Total"), 2);
  EXPECT_EQ(outer.Added("VMS", "Unknown"), 0);
}

// ---- message queues ----

using MQTest = testing::DataDirTest;

// A queue exists only while its creator holds the handle, and a second create is refused even in
// the same process. The child exits 1 if its open fails and 2 if its create is not refused.
TEST_F(MQTest, QueueExistsWhileItsOwnerHoldsIt) {
  MQHANDLE q = nullptr;
  EXPECT_EQ(MQOpen("_SERVER", &q), ERR_MQ_NOT_FOUND);
  EXPECT_EQ(q, nullptr);

  MQHANDLE owner = nullptr;
  ASSERT_EQ(MQCreate("_SERVER", &owner), NOERROR);
  ASSERT_NE(owner, nullptr);
  MQHANDLE again = nullptr;
  EXPECT_EQ(MQCreate("_SERVER", &again), ERR_MQ_EXISTS);
  ASSERT_EQ(MQOpen("_SERVER", &q), NOERROR);  // same process
  EXPECT_EQ(MQClose(q), NOERROR);
  EXPECT_EQ(MQOpen("_ROUTER", &q), ERR_MQ_NOT_FOUND);

  // Another process on the same data directory sees it and cannot create it too.
  int rc = 0;
  pid_t pid = ::fork();
  if (pid == 0) {
    MQHANDLE h = nullptr;
    if (MQOpen("_SERVER", &h) != NOERROR) ::_exit(1);
    EXPECT_EQ(MQClose(h), NOERROR);
    if (MQCreate("_SERVER", &h) != ERR_MQ_EXISTS) ::_exit(2);
    ::_exit(0);
  }
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::waitpid(pid, &rc, 0), pid);
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << rc;

  // Closing the owner handle removes the name, so the next open finds nothing.
  EXPECT_EQ(MQClose(owner), NOERROR);
  EXPECT_EQ(MQOpen("_SERVER", &q), ERR_MQ_NOT_FOUND);
  EXPECT_EQ(MQClose(nullptr), ERR_INVALID_HANDLE);
}

// The child creates the queue, reports through the pipe, and waits until it is killed. SIGKILL
// drops its lock without MQClose, so the file stays while no one owns it.
TEST_F(MQTest, CrashedOwnerLeavesNoQueue) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    MQHANDLE h = nullptr;
    char ok = MQCreate("_SERVER", &h) == NOERROR ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    ::pause();  // a server running until it is killed
    ::_exit(0);
  }
  ASSERT_GT(pid, 0);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(ok, 'y');

  MQHANDLE q = nullptr;
  EXPECT_EQ(MQOpen("_SERVER", &q), NOERROR);
  EXPECT_EQ(MQClose(q), NOERROR);
  ::kill(pid, SIGKILL);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);

  EXPECT_TRUE(std::filesystem::exists(data_dir() / ".mq" / "_SERVER"));  // left behind
  // The file exists but no lock is held on it, and MQOpen reports that as not found.
  EXPECT_EQ(MQOpen("_SERVER", &q), ERR_MQ_NOT_FOUND);
  MQHANDLE owner = nullptr;
  ASSERT_EQ(MQCreate("_SERVER", &owner), NOERROR);  // a restarted server takes it over
  EXPECT_EQ(MQOpen("_SERVER", &q), NOERROR);
  EXPECT_EQ(MQClose(q), NOERROR);
  EXPECT_EQ(MQClose(owner), NOERROR);
}

// Refused names: empty, either path separator, "." and "..", an embedded NUL (the length-3
// constructor keeps the '\0'), and 256 characters, one over the limit of 255.
TEST_F(MQTest, NamesMustBePlainFileNames) {
  MQHANDLE q = nullptr;
  for (std::string bad :
       {std::string(""), std::string("a/b"), std::string("a\\b"), std::string("."),
        std::string(".."), std::string("a\0b", 3), std::string(256, 'q')}) {
    EXPECT_EQ(MQCreate(bad, &q), ERR_INVALID_ARGUMENT) << bad;
    EXPECT_EQ(MQOpen(bad, &q), ERR_INVALID_ARGUMENT) << bad;
  }
  PlatformTerm();
  // With the platform down, a valid name fails as not initialised, because the name checks pass
  // first.
  EXPECT_EQ(MQCreate("_SERVER", &q), ERR_NOT_INITIALIZED);
  EXPECT_EQ(MQOpen("_SERVER", &q), ERR_NOT_INITIALIZED);
  ASSERT_EQ(PlatformInit(data_dir()), NOERROR);
}

}  // namespace
}  // namespace platform
