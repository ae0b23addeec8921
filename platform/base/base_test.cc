/*
 * Tests the base layer's pieces: status codes and their texts, the handle owner, the yielding
 * lock, paths kept inside the data directory, injected faults, and the settings file. The settings
 * tests read it case-insensitively and write it from several threads and forked processes. The
 * context and settings tests run in a fresh data directory from DataDirTest.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/settings.h"
#include "platform/base/status.h"
#include "platform/base/unique_handle.h"
#include "platform/base/yielding_lock.h"
#include "platform/testing/temp_dir.h"

namespace platform {
namespace {

TEST(StatusTest, EveryCodeHasTextAndFixedNumbersHold) {
  EXPECT_EQ(StatusText(NOERROR), "");
  EXPECT_EQ(ERR_EM_CONTINUE, 725);
  EXPECT_EQ(ERR_NAMES_NO_MORE_VALUES, 0x311);
  EXPECT_FALSE(StatusText(ERR_DB_BUSY).empty());
  EXPECT_EQ(StatusName(ERR_DB_BUSY), "ERR_DB_BUSY");
  EXPECT_EQ(StatusText(0x7FFF), "Unknown error 0x7FFF");
  // A 6-byte buffer takes 5 characters and the terminator; the return value is the 5 copied.
  char small[6];
  EXPECT_EQ(OSLoadString(ERR_DB_BUSY, small, sizeof small), 5);
  EXPECT_STREQ(small, "Datab");
}

// Handles closed by the fake close call below, in order.
std::vector<int*> g_closed;
// The close function takes only the handle, so the record of closes lives in a global the test
// clears first.
STATUS FakeClose(int* h) {
  g_closed.push_back(h);
  return ERR_DB_BUSY;  // a failed close is not reported by an owner
}
using FakeOwner = UniqueHandle<int*, &FakeClose>;

// Waiters that yield and waiters that fall back to sleeping (now and then a holder keeps the lock
// past the yielding budget) all get the lock, one at a time.
TEST(YieldingLockTest, ExcludesWhetherWaitersYieldOrSleep) {
  YieldingMutex mu;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  long counter = 0;  // not atomic: only the lock keeps the increments whole
  constexpr int kThreads = 4, kIncrements = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kIncrements; ++i) {
        std::lock_guard lock(mu);
        // Any holder already inside when another enters means two threads held the lock at once.
        if (inside.fetch_add(1) != 0) ++overlaps;
        ++counter;
        // For each thread this fires at i = t, t+5000, t+10000 and t+15000, four times, each
        // holding the lock three yielding budgets so waiters must fall back to sleeping.
        if (i % 5000 == t) std::this_thread::sleep_for(kYieldBeforeSleep * 3);
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  // 4 threads of 20000 increments must give 80000; a lost increment shows the lock let two threads
  // in.
  EXPECT_EQ(counter, long{kThreads} * kIncrements);
}

TEST(YieldingLockTest, TriesUntilTheLockComesOrTheBudgetIsSpent) {
  int calls = 0;
  // A budget no busy machine spends on four yields: the default one (2 ms) ran out on a loaded one.
  EXPECT_TRUE(TryWhileYielding([&] { return ++calls == 5; }, std::chrono::seconds(10)));
  // The predicate is not called again once it returns true.
  EXPECT_EQ(calls, 5);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(TryWhileYielding([] { return false; }, std::chrono::milliseconds(2)));
  // A predicate that never succeeds returns false only after the whole 2 ms budget has passed.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2));
}

TEST(UniqueHandleTest, ClosesExactlyOnceWhateverWayOwnershipGoes) {
  int a = 0, b = 0, c = 0;
  g_closed.clear();
  {
    FakeOwner first(&a);
    FakeOwner second(std::move(first));  // moved: only the new owner closes
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), &a);
    *second.out() = &b;  // out() closes what it held before the open fills it
    EXPECT_EQ(g_closed, std::vector<int*>{&a});
    FakeOwner third(&c);
    second = std::move(third);  // assignment closes the target's handle
    EXPECT_EQ(g_closed, (std::vector<int*>{&a, &b}));
    int* kept = second.release();  // given up: never closed by the owner
    EXPECT_EQ(kept, &c);
    // After release the owner is empty, so reset closes nothing; leaving the scope closes &a, the
    // third entry, while the moved-from first closes nothing.
    second.reset(&a);
  }
  EXPECT_EQ(g_closed, (std::vector<int*>{&a, &b, &a}));
}

using ContextTest = testing::DataDirTest;

// Backslashes count as separators and ".." is resolved lexically before the check against the data
// directory.
TEST_F(ContextTest, PathsStayInsideTheDataDirectory) {
  std::filesystem::path p;
  EXPECT_EQ(ResolveDataPath("zoza.nsf", &p), NOERROR);
  EXPECT_EQ(p, data_dir() / "zoza.nsf");
  EXPECT_EQ(ResolveDataPath("mail\\jdoe.nsf", &p), NOERROR);
  EXPECT_EQ(p, data_dir() / "mail" / "jdoe.nsf");
  EXPECT_EQ(ResolveDataPath("mail/../zoza.nsf", &p), NOERROR);
  EXPECT_EQ(p, data_dir() / "zoza.nsf");
  // An absolute path is accepted when it lies under the data directory.
  EXPECT_EQ(ResolveDataPath((data_dir() / "a.nsf").string(), &p), NOERROR);

  EXPECT_EQ(ResolveDataPath("../outside.nsf", &p), ERR_PATH_OUTSIDE_DATA);
  EXPECT_EQ(ResolveDataPath("mail/../../x.nsf", &p), ERR_PATH_OUTSIDE_DATA);
  EXPECT_EQ(ResolveDataPath("/etc/passwd", &p), ERR_PATH_OUTSIDE_DATA);
  // Empty text and an embedded NUL are bad paths; "." names the data directory itself, which is
  // refused.
  EXPECT_EQ(ResolveDataPath("", &p), ERR_BAD_PATH);
  EXPECT_EQ(ResolveDataPath(std::string("a\0b", 3), &p), ERR_BAD_PATH);
  EXPECT_EQ(ResolveDataPath(".", &p), ERR_BAD_PATH);
  // 2000 characters pass the 1024-character limit.
  EXPECT_EQ(ResolveDataPath(std::string(2000, 'a'), &p), ERR_NAME_TOO_LONG);
}

// A fault matches by its point exactly and by its target as a substring of the lowercased target,
// so "sub/ZOZA.NSF" matches; a count of 2 lets it fire twice, then it is removed.
TEST_F(ContextTest, InjectedFaultsFireForTheirTargetAndCount) {
  InjectFault("NSFDbOpen", "zoza.nsf", ERR_DB_BUSY, 2);
  EXPECT_EQ(TakeFault("NSFDbOpen", "names.nsf"), NOERROR);
  // The right target at another point does not match.
  EXPECT_EQ(TakeFault("NSFNoteUpdate", "ZOZA.NSF"), NOERROR);
  EXPECT_EQ(TakeFault("NSFDbOpen", "sub/ZOZA.NSF"), ERR_DB_BUSY);
  EXPECT_EQ(TakeFault("NSFDbOpen", "zoza.nsf"), ERR_DB_BUSY);
  EXPECT_EQ(TakeFault("NSFDbOpen", "zoza.nsf"), NOERROR);
  InjectOutOfMemory("NSFDbOpen", "zoza.nsf");
  EXPECT_EQ(TakeFault("NSFDbOpen", "names.nsf"), NOERROR);
  EXPECT_THROW((void)TakeFault("NSFDbOpen", "zoza.nsf"), std::bad_alloc);
  // The out-of-memory fault fired once and is gone.
  EXPECT_EQ(TakeFault("NSFDbOpen", "zoza.nsf"), NOERROR);
}

using SettingsTest = testing::DataDirTest;

TEST_F(SettingsTest, ReadsStringsAndIntegersCaseInsensitively) {
  dir().Write(
      "notes.ini",
      "[Notes]\r\nServerName=CN=Mail1/O=Acme\r\nVXeSigLogLevel=3\r\nVXTaskList=router,smtp\n"
      "Empty=\nNotANumber=abc\nNegative= -12x\n");
  char buf[8];
  EXPECT_TRUE(OSGetEnvironmentString("vxtasklist", buf, sizeof buf));
  // An 8-byte buffer holds 7 characters and the terminator.
  EXPECT_STREQ(buf, "router,");  // bounded by the buffer
  EXPECT_TRUE(OSGetEnvironmentString("Empty", buf, sizeof buf));
  EXPECT_STREQ(buf, "");
  EXPECT_FALSE(OSGetEnvironmentString("Missing", buf, sizeof buf));
  // A missing key returns false and still leaves the buffer an empty string.
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(OSGetEnvironmentInt("VXESIGLOGLEVEL"), 3);
  EXPECT_EQ(OSGetEnvironmentInt("Missing"), 0);
  EXPECT_EQ(OSGetEnvironmentInt("Empty"), 0);
  EXPECT_EQ(OSGetEnvironmentInt("NotANumber"), 0);
  // An empty or non-numeric value reads as 0; a leading blank and trailing junk are ignored, so "
  // -12x" gives -12.
  EXPECT_EQ(OSGetEnvironmentInt("Negative"), -12);
  // Only the first "=" splits name from value, so the value keeps its own "=".
  EXPECT_EQ(GetEnvironmentValue("ServerName"), "CN=Mail1/O=Acme");
}

TEST_F(SettingsTest, SeesChangesOnDiskAndRunTimeSetsInEveryThread) {
  dir().Write("notes.ini", "VXeSigLogLevel=1\n");
  EXPECT_EQ(OSGetEnvironmentInt("VXeSigLogLevel"), 1);
  // Another writer (an administrator's editor) replaces the file.
  dir().Write("notes.ini", "VXeSigLogLevel=2\nKeep=me\n");
  // The file is read again after it was replaced on disk, not served from an old copy.
  EXPECT_EQ(OSGetEnvironmentInt("VXeSigLogLevel"), 2);

  ASSERT_EQ(OSSetEnvironmentVariable("VXeSigLogLevel", "3"), NOERROR);
  ASSERT_EQ(OSSetEnvironmentVariable("NewVar", "x y"), NOERROR);
  long seen = 0;
  // A value set at run time is seen from another thread, under a lowercase name.
  std::thread([&] { seen = OSGetEnvironmentInt("vxesigloglevel"); }).join();
  EXPECT_EQ(seen, 3);

  std::ifstream in(data_dir() / "notes.ini");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The rewrite changes a value in place under its original spelling, keeps the other lines in
  // order and appends new names at the end.
  EXPECT_EQ(text, "VXeSigLogLevel=3\nKeep=me\nNewVar=x y\n");

  ASSERT_EQ(OSRemoveEnvironmentVariable("Keep"), NOERROR);
  EXPECT_FALSE(GetEnvironmentValue("Keep").has_value());
  EXPECT_EQ(OSSetEnvironmentVariable("Bad=Name", "1"), ERR_INVALID_ARGUMENT);
  // An "=" in a name or a line break in a value would break the file's one-line-per-entry form, so
  // both are refused.
  EXPECT_EQ(OSSetEnvironmentVariable("Name", "two\nlines"), ERR_INVALID_ARGUMENT);
}

TEST_F(SettingsTest, RewritingKeepsTheFilesPermissions) {
  dir().Write("notes.ini", "ZozaSecretKey=abc\n");
  std::filesystem::permissions(data_dir() / "notes.ini", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
  ASSERT_EQ(OSSetEnvironmentVariable("VXeSigLogLevel", "1"), NOERROR);
  EXPECT_EQ(std::filesystem::status(data_dir() / "notes.ini").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(SettingsTest, MissingFileMeansNoVariables) {
  EXPECT_FALSE(GetEnvironmentValue("Anything").has_value());
  mode_t old_mask = ::umask(0);  // the file is private whatever the umask says
  STATUS st = OSSetEnvironmentVariable("Created", "1");
  ::umask(old_mask);
  EXPECT_EQ(st, NOERROR);
  EXPECT_EQ(OSGetEnvironmentInt("Created"), 1);
  EXPECT_EQ(std::filesystem::status(data_dir() / "notes.ini").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Server processes set variables at the same time (formulas that set environment variables run
// in every task): no write may lose another's variable, and no reader may see a variable that was
// there before vanish, however the writes interleave.
TEST_F(SettingsTest, ProcessesWritingAtOnceLoseNothing) {
  const std::string key(64, 'a');
  dir().Write("notes.ini", "[Notes]\nZozaSecretKey=" + key + "\nEXTMGR_ADDINS=libzodi.so\n");
  // A stale temporary file from an earlier writer must not survive; the last check expects it
  // gone.
  dir().Write("notes.ini.tmp.Ab3dE9", "left by a writer that was killed");
  constexpr int kProcesses = 8;
  constexpr int kWrites = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int failures = 0;
      const std::string name = "VXTest" + std::to_string(p);
      // Each child writes only its own name 40 times, checking after each write that the two older
      // entries are intact and its own value is the one just written.
      for (int i = 1; i <= kWrites; ++i) {
        if (OSSetEnvironmentVariable(name, std::to_string(i)) != NOERROR) ++failures;
        if (GetEnvironmentValue("ZozaSecretKey") != key) ++failures;
        if (GetEnvironmentValue("EXTMGR_ADDINS") != "libzodi.so") ++failures;
        if (OSGetEnvironmentInt(name) != i) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    // In the parent a failed fork returns -1 and stops the test.
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Each child must exit normally with 0, that is, without a single failed check.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << pid;
  }
  EXPECT_EQ(GetEnvironmentValue("ZozaSecretKey"), key);
  EXPECT_EQ(GetEnvironmentValue("EXTMGR_ADDINS"), "libzodi.so");
  for (int p = 0; p < kProcesses; ++p) {
    // The last write of every child, 40, is in the file after all of them finished.
    EXPECT_EQ(OSGetEnvironmentInt("VXTest" + std::to_string(p)), kWrites) << p;
  }
  // Every temporary file went into place or away.
  for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
    std::string name = entry.path().filename().string();
    // Only the settings file and its lock file may remain in the directory.
    EXPECT_TRUE(name == "notes.ini" || name == "notes.ini.lock") << name;
  }
}

}  // namespace
}  // namespace platform
