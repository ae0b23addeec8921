/*
 * Tests for the OS layer: shared-memory names and blocks across processes, interlocked counters,
 * the recursive critical section, process identity overrides, and dynamic-library loading.
 * Cross-process cases fork a child, and the child reports through its exit code, because a gtest
 * assertion failing in a forked child never reaches the parent's results. Each ShmTest gets a
 * fresh shared-memory name built from the pid and a counter, and unlinks it in TearDown so that a
 * failed test leaves nothing behind for the next one. IdentityTest resets the process-wide
 * identity overrides after each test, since every later test would read them.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/status.h"
#include "platform/os/library.h"
#include "platform/os/process.h"
#include "platform/os/shared_memory.h"
#include "platform/os/sync.h"
#include "platform/testing/temp_dir.h"

namespace platform {
namespace {

// Runs `body` in a forked child and returns its exit code (or 128 + signal).
int RunInChild(const std::function<int()>& body) {
  // The child leaves with _exit rather than exit, so it runs none of the atexit handlers or static
  // destructors copied from the parent (gtest's included) and does not flush duplicated stdio
  // buffers.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  // -1 stands for a failed fork or waitpid; a real exit code is 0..255, so a test expecting 0
  // fails on it.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by a signal reports 128 + its number, as shells do: SIGKILL (9) gives 137.
  return 128 + WTERMSIG(status);
}

// A shared-memory name of its own for each test, removed again at the end whatever happened.
class ShmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter numbers tests within this process and the pid separates concurrent test
    // binaries: pid 4100 gives zoza-os-test-4100-1, then zoza-os-test-4100-2.
    static int counter = 0;
    name_ = "zoza-os-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  }
  // A test may have unlinked its block itself.
  void TearDown() override { (void)SharedMemoryUnlink(name_); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// A block laid out as the extension lays its own: mixed widths, naturally aligned.
struct Block {
  // The 16-bit counter, whose wrap-around the hammer tests check (for example, 80000 increments
  // leave 14464).
  uint16_t attach_count;
  // The start signal for the two-process hammer test, read and written through std::atomic_ref.
  uint8_t flag;
  uint16_t cache_number;
  uint32_t threads;
  char text[64];
};

// A leading digit is accepted, slashes become underscores and one leading slash is added; 255
// characters pass but 256 do not, and neither does an empty name or one with an embedded NUL.
TEST(SharedMemoryNameTest, MadeSafeForTheSystemOrRefused) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {"ESIGSHAREDMEMORYPART", true, "/ESIGSHAREDMEMORYPART"},
      {"1ESIGSHAREDMEMORYPART", true, "/1ESIGSHAREDMEMORYPART"},
      {"/a/b/", true, "/_a_b_"},
      {std::string(255, 'x'), true, "/" + std::string(255, 'x')},
      {std::string(256, 'x'), false, ""},
      {"", false, ""},
      {std::string("a\0b", 3), false, ""},
  };
  for (const Case& c : cases) {
    // Starting from "junk" shows that a refusal clears the output instead of leaving it untouched.
    std::string out = "junk";
    EXPECT_EQ(SharedMemoryObjectName(c.in, &out), c.ok) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Names are scoped by the data directory given to PlatformInit: with no platform the name comes
// back unchanged, within one directory it is stable, and another directory gives another name;
// each must start with the base name and a dot and still be a valid OS name.
TEST(SharedMemoryNameTest, ScopedNamesDifferPerDataDirectory) {
  EXPECT_EQ(ScopedSharedMemoryName("ESIGSHAREDMEMORYPART"), "ESIGSHAREDMEMORYPART");  // no platform
  testing::TempDir a, b;
  ASSERT_EQ(PlatformInit(a.path()), NOERROR);
  std::string in_a = ScopedSharedMemoryName("ESIGSHAREDMEMORYPART");
  EXPECT_EQ(ScopedSharedMemoryName("ESIGSHAREDMEMORYPART"), in_a);
  ASSERT_EQ(PlatformInit(b.path()), NOERROR);
  std::string in_b = ScopedSharedMemoryName("ESIGSHAREDMEMORYPART");
  PlatformTerm();
  EXPECT_NE(in_a, in_b);
  for (const std::string& n : {in_a, in_b}) {
    // rfind(prefix, 0) returns 0 only when n starts with the prefix.
    EXPECT_EQ(n.rfind("ESIGSHAREDMEMORYPART.", 0), 0u) << n;
    std::string os_name;
    EXPECT_TRUE(SharedMemoryObjectName(n, &os_name)) << n;
  }
}

// The existed flag tells a creator from a joiner: false for the first open, true for every later
// one in this or another process.
TEST_F(ShmTest, SecondOpenerSeesTheBlockAndItsWritesAcrossProcesses) {
  SharedMemory first;
  bool existed = true;
  ASSERT_EQ(first.Open(name(), sizeof(Block), &existed), NOERROR);
  EXPECT_FALSE(existed);
  auto* b = static_cast<Block*>(first.data());
  EXPECT_EQ(b->attach_count, 0);  // a new block is zero-filled
  EXPECT_EQ(b->text[0], 0);
  // attach_count becomes 1 here and the child makes it 2, which the parent checks after the child
  // exits.
  InterlockedIncrement(&b->attach_count);
  std::strcpy(b->text, "from parent");

  // A second holder in this process is told that the block existed.
  {
    SharedMemory second;
    ASSERT_EQ(second.Open(name(), sizeof(Block), &existed), NOERROR);
    EXPECT_TRUE(existed);
    EXPECT_NE(second.data(), first.data());  // its own mapping of the same bytes
    EXPECT_STREQ(static_cast<Block*>(second.data())->text, "from parent");
  }

  // Each failure in the child has its own exit code (1 cannot open, 2 not told the block existed,
  // 3 did not see the parent's text).
  int rc = RunInChild([&] {
    SharedMemory shm;
    bool child_existed = false;
    if (shm.Open(name(), sizeof(Block), &child_existed) != NOERROR) return 1;
    if (!child_existed) return 2;
    auto* cb = static_cast<Block*>(shm.data());
    if (std::strcmp(cb->text, "from parent") != 0) return 3;
    InterlockedIncrement(&cb->attach_count);
    std::strcpy(cb->text, "from child");
    return 0;
  });
  EXPECT_EQ(rc, 0);
  // The parent reads through its own mapping, so seeing 2 and "from child" shows that the child
  // wrote to the same memory.
  EXPECT_EQ(b->attach_count, 2);
  EXPECT_STREQ(b->text, "from child");
}

// A size mismatch is refused with ERR_SHM_SIZE and leaves the refused object closed; a zero size
// and an empty name are argument errors. The 'z' at offset 4095 is read back through the later
// opener, which shows that all 4096 bytes are shared.
TEST_F(ShmTest, AnotherSizeIsAnErrorAndLeavesTheHolderIntact) {
  SharedMemory first;
  ASSERT_EQ(first.Open(name(), 4096, nullptr), NOERROR);
  static_cast<char*>(first.data())[4095] = 'z';

  SharedMemory other;
  bool existed = false;
  EXPECT_EQ(other.Open(name(), 8192, &existed), ERR_SHM_SIZE);
  EXPECT_FALSE(other.is_open());
  EXPECT_EQ(other.Open(name(), 0, &existed), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(other.Open("", 4096, &existed), ERR_INVALID_ARGUMENT);

  ASSERT_EQ(other.Open(name(), 4096, &existed), NOERROR);
  EXPECT_TRUE(existed);
  EXPECT_EQ(static_cast<char*>(other.data())[4095], 'z');
  EXPECT_EQ(other.Open(name(), 4096, &existed), ERR_INVALID_ARGUMENT);  // already open
}

// Closing one of two holders keeps the block and its value 7; once all three have closed at the
// end of the scope, the name is gone, so unlink reports ERR_NOT_FOUND and the next open creates a
// zero-filled block.
TEST_F(ShmTest, BlockLivesAsLongAsSomeProcessHoldsIt) {
  {
    SharedMemory a, b;
    ASSERT_EQ(a.Open(name(), sizeof(Block), nullptr), NOERROR);
    ASSERT_EQ(b.Open(name(), sizeof(Block), nullptr), NOERROR);
    static_cast<Block*>(a.data())->attach_count = 7;
    a.Close();
    // One holder left: the block and its contents stay.
    SharedMemory c;
    bool existed = false;
    ASSERT_EQ(c.Open(name(), sizeof(Block), &existed), NOERROR);
    EXPECT_TRUE(existed);
    EXPECT_EQ(static_cast<Block*>(c.data())->attach_count, 7);
  }
  // Every holder closed: the name is gone and the next open starts afresh.
  EXPECT_EQ(SharedMemoryUnlink(name()), ERR_NOT_FOUND);
  SharedMemory d;
  bool existed = true;
  ASSERT_EQ(d.Open(name(), sizeof(Block), &existed), NOERROR);
  EXPECT_FALSE(existed);
  EXPECT_EQ(static_cast<Block*>(d.data())->attach_count, 0);
}

TEST_F(ShmTest, ProcessThatDiedHoldingTheBlockLeavesNoStaleBlock) {
  // The child attaches and dies without closing (as a killed server task would).
  int rc = RunInChild([&] {
    // The lambda calls _exit itself, so the SharedMemory destructor never runs, as when the
    // process is killed.
    SharedMemory shm;
    if (shm.Open(name(), sizeof(Block), nullptr) != NOERROR) return 1;
    static_cast<Block*>(shm.data())->attach_count = 1;
    ::_exit(0);
  });
  ASSERT_EQ(rc, 0);
  SharedMemory shm;
  bool existed = true;
  ASSERT_EQ(shm.Open(name(), sizeof(Block), &existed), NOERROR);
  // The parent must get a new block: existed false, and the 1 written by the child gone.
  EXPECT_FALSE(existed);
  EXPECT_EQ(static_cast<Block*>(shm.data())->attach_count, 0);
}

// After an unlink the name can be created again while the old object is still mapped; closing the
// old holder must not remove the new object, which the third opener shows by seeing existed and
// the 'n' written through the new holder.
TEST_F(ShmTest, UnlinkedWhileHeldTheOldHolderDoesNotRemoveTheNewBlock) {
  SharedMemory old_holder;
  ASSERT_EQ(old_holder.Open(name(), 64, nullptr), NOERROR);
  ASSERT_EQ(SharedMemoryUnlink(name()), NOERROR);
  SharedMemory new_holder;
  bool existed = true;
  ASSERT_EQ(new_holder.Open(name(), 64, &existed), NOERROR);
  EXPECT_FALSE(existed);
  static_cast<char*>(new_holder.data())[0] = 'n';
  old_holder.Close();  // the last holder of the old object must leave the new name alone

  SharedMemory third;
  ASSERT_EQ(third.Open(name(), 64, &existed), NOERROR);
  EXPECT_TRUE(existed);
  EXPECT_EQ(static_cast<char*>(third.data())[0], 'n');
}

// Increment and decrement return the new value; exchange and compare-exchange return the previous
// value, and compare-exchange stores the second argument only when the target equals the third.
TEST(InterlockedTest, ReturnValuesAndWrapAround) {
  int32_t l = 5;
  EXPECT_EQ(InterlockedIncrement(&l), 6);
  EXPECT_EQ(InterlockedDecrement(&l), 5);
  EXPECT_EQ(InterlockedExchange(&l, 42), 5);
  EXPECT_EQ(l, 42);
  EXPECT_EQ(InterlockedCompareExchange(&l, 7, 41), 42);  // no match: unchanged
  EXPECT_EQ(l, 42);
  EXPECT_EQ(InterlockedCompareExchange(&l, 7, 42), 42);  // match: exchanged
  EXPECT_EQ(l, 7);
  EXPECT_EQ(InterlockedRead(&l), 7);

  // Unsigned 16-bit wraps 0xFFFF + 1 to 0 and back again; a 16-bit increment from INT16_MAX is
  // expected to give INT16_MIN, and a 32-bit decrement from 0 gives UINT32_MAX.
  uint16_t w = 0xFFFF;
  EXPECT_EQ(InterlockedIncrement(&w), 0);
  EXPECT_EQ(InterlockedDecrement(&w), 0xFFFF);
  int16_t s = INT16_MAX;
  EXPECT_EQ(InterlockedIncrement(&s), INT16_MIN);
  uint32_t d = 0;
  EXPECT_EQ(InterlockedDecrement(&d), UINT32_MAX);
}

// Adds `per_thread` to both counters from `threads` threads at once.
void Hammer(uint32_t* counter32, uint16_t* counter16, int threads, int per_thread) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    // Each thread captures its own copies of the two pointers and the count; only the counters
    // they point to are shared.
    pool.emplace_back([=] {
      for (int i = 0; i < per_thread; ++i) {
        InterlockedIncrement(counter32);
        InterlockedIncrement(counter16);
      }
    });
  }
  for (auto& th : pool) th.join();
}

TEST(InterlockedTest, EightThreadsLoseNoIncrement) {
  uint32_t c32 = 0;
  uint16_t c16 = 0;
  Hammer(&c32, &c16, 8, 20000);
  // 8 threads × 20000 = 160000; the 16-bit counter ends at 160000 mod 65536 = 28928.
  EXPECT_EQ(c32, 160000u);
  EXPECT_EQ(c16, 160000u % 65536u);  // 16-bit counters wrap around
}

// Both processes map the same block and each runs 4 threads of 10000 increments, so the totals are
// 2 × 4 × 10000 = 80000 and, for the 16-bit counter, 80000 mod 65536 = 14464.
TEST_F(ShmTest, TwoProcessesLoseNoIncrementInSharedMemory) {
  SharedMemory shm;
  ASSERT_EQ(shm.Open(name(), sizeof(Block), nullptr), NOERROR);
  auto* b = static_cast<Block*>(shm.data());
  std::atomic_ref<uint8_t> go(b->flag);
  pid_t pid = ::fork();
  if (pid == 0) {
    SharedMemory mine;
    if (mine.Open(name(), sizeof(Block), nullptr) != NOERROR) ::_exit(1);
    auto* cb = static_cast<Block*>(mine.data());
    // The child spins until the parent sets the flag, so that the two processes' threads run at
    // the same time and a lost update could show.
    std::atomic_ref<uint8_t> child_go(cb->flag);
    while (child_go.load() == 0) std::this_thread::yield();
    Hammer(&cb->threads, &cb->attach_count, 4, 10000);
    ::_exit(0);
  }
  ASSERT_GT(pid, 0);
  go.store(1);  // both processes start together
  Hammer(&b->threads, &b->attach_count, 4, 10000);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(InterlockedRead(&b->threads), 80000u);
  EXPECT_EQ(InterlockedRead(&b->attach_count), 80000u % 65536u);
}

// The critical section is recursive: two Enter calls need two Leave calls before another thread's
// TryEnter succeeds. TryEnter is tried from a new thread because the holder itself would succeed.
TEST(CriticalSectionTest, RecursiveAndExclusive) {
  CriticalSection cs;
  cs.Enter();
  cs.Enter();  // the holder may enter again
  auto try_elsewhere = [&] {
    bool got = false;
    std::thread([&] {
      got = cs.TryEnter();
      if (got) cs.Leave();
    }).join();
    return got;
  };
  EXPECT_FALSE(try_elsewhere());
  cs.Leave();
  EXPECT_FALSE(try_elsewhere());  // still held once
  cs.Leave();
  EXPECT_TRUE(try_elsewhere());

  // Guards a plain counter: no update is lost.
  long counter = 0;
  std::vector<std::thread> pool;
  for (int t = 0; t < 8; ++t) {
    pool.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        // std::lock_guard only needs lock() and unlock(), so CriticalSection offers those
        // alongside Enter and Leave.
        std::lock_guard lock(cs);
        ++counter;
      }
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(counter, 160000);
}

class IdentityTest : public ::testing::Test {
 protected:
  // Identity is process-wide, so every override and the extra string 4242 are cleared here;
  // otherwise they would carry over into later tests.
  void TearDown() override {
    SetProcessIdentity({});
    SetProgramString(4242, std::nullopt);
  }
};

// With no overrides, the path and command line come from the running binary, whose name contains
// platform_os_test; the command line has no NULs left, and the title is empty.
TEST_F(IdentityTest, RealValuesComeFromTheRunningProcess) {
  std::string exe = OSGetExecutablePath();
  EXPECT_EQ(exe.front(), '/');
  EXPECT_NE(exe.find("platform_os_test"), std::string::npos) << exe;
  std::string cmd = OSGetCommandLine();
  EXPECT_NE(cmd.find("platform_os_test"), std::string::npos) << cmd;
  EXPECT_EQ(cmd.find('\0'), std::string::npos);
  EXPECT_EQ(TaskTitle(), "");
  char buf[16] = "junk";
  // A missing string is copied as an empty one, and the return value is its length, 0.
  EXPECT_EQ(OSLoadProgramString(nullptr, kStringTaskTitle, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
}

// An override replaces only the fields it sets, but each SetProcessIdentity call replaces all of
// them, so fields left unset in a later call fall back to the real values.
TEST_F(IdentityTest, OverridesWinAndAreForgottenWhenReplaced) {
  std::string real_cmd = OSGetCommandLine();
  SetProcessIdentity(
      {.exe_path = "/opt/server/nrouter", .title = "Router", .version = "Release 9.0.1"});
  EXPECT_EQ(OSGetExecutablePath(), "/opt/server/nrouter");
  EXPECT_EQ(OSGetCommandLine(), real_cmd);  // not overridden
  EXPECT_EQ(TaskTitle(), "Router");
  EXPECT_EQ(ProgramVersion(), "Release 9.0.1");

  char buf[8];
  // The return value counts the characters copied, without the NUL: "Router" is 6 and fits in 8
  // bytes, while "Release 9.0.1" is cut to 7 characters plus the NUL.
  EXPECT_EQ(OSLoadProgramString(nullptr, kStringTaskTitle, buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "Router");
  EXPECT_EQ(OSLoadProgramString(nullptr, kStringProgramVersion, buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "Release");  // bounded by the buffer
  EXPECT_EQ(OSLoadProgramString(nullptr, 4242, buf, sizeof buf), 0);
  SetProgramString(4242, "extra");
  EXPECT_EQ(OSLoadProgramString(nullptr, 4242, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "extra");

  // The title set by the previous call is erased because this identity has none; string 4242 is
  // not part of the identity and stays.
  SetProcessIdentity({.command_line = "nsmtp -c"});
  EXPECT_EQ(OSGetCommandLine(), "nsmtp -c");
  EXPECT_NE(OSGetExecutablePath(), "/opt/server/nrouter");
  EXPECT_EQ(TaskTitle(), "");
  EXPECT_EQ(OSLoadProgramString(nullptr, kStringTaskTitle, buf, sizeof buf), 0);
  EXPECT_EQ(OSLoadProgramString(nullptr, 4242, buf, sizeof buf), 5);  // other strings stay
}

// Loads the platform library built for the tests and calls a function found by its mangled name,
// comparing its result with that of StatusText linked directly.
TEST(DynamicLibraryTest, LoadsALibraryAndFindsItsEntryPoint) {
  DynamicLibrary lib;
  ASSERT_EQ(lib.Open(std::string(Z_LIB_DIR) + "/libzplatform.so"), NOERROR) << lib.error();
  void* address = nullptr;
  ASSERT_EQ(lib.FindSymbol("_ZN8platform10StatusTextEt", &address), NOERROR) << lib.error();
  auto fn = reinterpret_cast<std::string_view (*)(STATUS)>(address);
  EXPECT_EQ(fn(ERR_LOAD_SYMBOL), StatusText(ERR_LOAD_SYMBOL));

  // A failed lookup sets the out pointer to null, and error() names the symbol, since it comes
  // from dlerror.
  EXPECT_EQ(lib.FindSymbol("MainEntryPoint", &address), ERR_LOAD_SYMBOL);
  EXPECT_EQ(address, nullptr);
  EXPECT_NE(lib.error().find("MainEntryPoint"), std::string::npos) << lib.error();
  EXPECT_EQ(lib.FindSymbol("", &address), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(lib.Open("libc.so.6"), ERR_INVALID_ARGUMENT);  // already open

  lib.Close();
  // After Close, lookups report ERR_INVALID_HANDLE, and the same object can be opened again on
  // another library.
  EXPECT_EQ(lib.FindSymbol("_ZN8platform10StatusTextEt", &address), ERR_INVALID_HANDLE);
  ASSERT_EQ(lib.Open("libc.so.6"), NOERROR) << lib.error();  // found the way the loader finds it
  ASSERT_EQ(lib.FindSymbol("strlen", &address), NOERROR);
  EXPECT_EQ(reinterpret_cast<size_t (*)(const char*)>(address)("abc"), 3u);
}

// Each case uses a new object: a missing file and a text file are loader failures whose dlerror
// text names the file, while an empty path is refused before dlopen with the object's own message.
TEST(DynamicLibraryTest, LoadFailuresCarryTheLoadersText) {
  testing::TempDir dir;
  dir.Write("notalib.so", "this is text, not a shared object\n");
  struct Case {
    std::string path;
    STATUS status;
    std::string text;  // part of error()
  } cases[] = {
      {(dir.path() / "missing.so").string(), ERR_LOAD_LIBRARY, "missing.so"},
      {(dir.path() / "notalib.so").string(), ERR_LOAD_LIBRARY, "notalib.so"},
      {"", ERR_INVALID_ARGUMENT, "invalid"},
  };
  for (const Case& c : cases) {
    DynamicLibrary lib;
    EXPECT_EQ(lib.Open(c.path), c.status) << c.path;
    EXPECT_FALSE(lib.is_open());
    EXPECT_NE(lib.error().find(c.text), std::string::npos) << lib.error();
  }
}

// The loader for libraries that only some operations need: functions come back typed and
// callable; a missing library or function is a status with the loader's text, not a crash.
TEST(DynamicLibraryTest, OnDemandLibraryResolvesItsFunctionsOrSaysWhatIsMissing) {
  // Written by hand in the shape that Z_ON_DEMAND_LIBRARY declares: one typed pointer per
  // function.
  struct LibC {
    decltype(&::strlen) strlen = nullptr;
  };
  // Builds the callback that LoadOnDemandLibrary calls once Open has succeeded; the name is a
  // parameter so that one struct can test both a found and a missing function.
  auto resolve = [](const char* name) {
    return [name](DynamicLibrary& library, LibC* f) { return library.FindTyped(name, &f->strlen); };
  };
  // Kept, as callers keep them: the libraries stay loaded for the life of the process.
  static const auto* found = LoadOnDemandLibrary<LibC>("libc.so.6", resolve("strlen"));
  ASSERT_EQ(found->status, NOERROR) << found->error;
  EXPECT_EQ(found->functions.strlen("abcd"), 4u);

  static const auto* no_function =
      LoadOnDemandLibrary<LibC>("libc.so.6", resolve("no_such_function"));
  // The library opened, so the status comes from the resolve callback, and error is the library's
  // error() text copied into the result.
  EXPECT_EQ(no_function->status, ERR_LOAD_SYMBOL);
  EXPECT_NE(no_function->error.find("no_such_function"), std::string::npos) << no_function->error;

  static const auto* no_library =
      LoadOnDemandLibrary<LibC>("libzoza-missing.so.9", resolve("strlen"));
  // Open failed, so resolve was never called and functions.strlen is still null.
  EXPECT_EQ(no_library->status, ERR_LOAD_LIBRARY);
  EXPECT_NE(no_library->error.find("libzoza-missing.so.9"), std::string::npos) << no_library->error;
}

}  // namespace
}  // namespace platform
