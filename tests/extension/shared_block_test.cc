// The shared block across real processes: one block per partition, attach counts, settings and
// reload requests seen by every task, private blocks with VXLocalMem, and IsLoaded.
#include <memory>

#include <gtest/gtest.h>

#include "platform/os/shared_memory.h"
#include "platform/storage/nsf.h"
#include "tests/support/task_process.h"
#include "tests/support/test_server.h"

namespace zodi::testing {
namespace {
using namespace platform;

class SharedBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.SetIni("VXeSigLogLevel", "2");
    server_.Person(kSender, "jdoe");
  }
  // A second task on the same data directory.
  std::unique_ptr<TaskProcess> Task(const std::string& exe = "/opt/zodi/nsmtp",
                                    const std::string& title = "SMTP Server") {
    auto task = std::make_unique<TaskProcess>();
    std::vector<std::string> out;
    EXPECT_TRUE(task->Start(server_.dir(), exe, title, &out));
    return task;
  }
  uint16_t AttachCount() {
    SharedBlock b{};
    return ReadSharedBlock(server_.partition(), &b) ? b.attachCount : 0;
  }
  TestServer server_;
};

TEST_F(SharedBlockTest, TwoTasksShareSettingsCountsAndReloadRequests) {
  server_.ServerDoc("*", {{"RefreshCacheInterval", 45.0}});
  ASSERT_EQ(server_.Start(), NOERROR);
  server_.Deposit();
  EXPECT_TRUE(server_.Logged("Veltrix Zodi Ruzadavez Extension Manager Version 4.010-FP3 "));
  EXPECT_EQ(AttachCount(), 1);

  auto smtp = Task();
  std::vector<std::string> out = smtp->Send("deposit");
  EXPECT_TRUE(Contains(out, "Veltrix Mail Sig File Loaded Again 2")) << out.size();
  EXPECT_FALSE(Contains(out, "Extension Manager Version"));
  EXPECT_TRUE(Contains(out, "RefreshCache-Cache Loaded:ID=0"));
  EXPECT_EQ(AttachCount(), 2);
  SharedBlock b{};
  ASSERT_TRUE(ReadSharedBlock(server_.partition(), &b));
  EXPECT_EQ(b.RefreshCacheInterval, 45u);

  // A reload asked for here reaches the other task with its next message.
  ASSERT_EQ(server_.host().RefreshCacheNODB(1), NOERROR);
  out = smtp->Send("deposit");
  EXPECT_TRUE(Contains(out, "RefreshCache-Cache Deleted"));
  EXPECT_TRUE(Contains(out, "RefreshCache-Cache Loaded:ID=1"));
  server_.ClearLog();
  server_.Deposit();
  EXPECT_TRUE(server_.Logged("RefreshCache-Cache Loaded:ID=1"));

  smtp->Quit();
  EXPECT_EQ(AttachCount(), 1);
}

TEST_F(SharedBlockTest, TheCacheNumberWrapsWithoutLosingReloads) {
  ASSERT_EQ(server_.Start(), NOERROR);
  server_.Deposit();
  // Another process moved the number to its last value; the next request wraps it to 0.
  {
    SharedMemory shm;
    ASSERT_EQ(shm.Open(server_.partition() + kSharedBlockSuffix, sizeof(SharedBlock), nullptr),
              NOERROR);
    static_cast<SharedBlock*>(shm.data())->cacheNumber = 65535;
  }
  server_.Deposit();
  EXPECT_TRUE(server_.Logged("RefreshCache-Cache Loaded:ID=65535"));
  ASSERT_EQ(server_.host().RefreshCacheNODB(1), NOERROR);
  server_.ClearLog();
  server_.Deposit();
  EXPECT_TRUE(server_.Logged("RefreshCache-Cache Deleted"));
  EXPECT_TRUE(server_.Logged("RefreshCache-Cache Loaded:ID=0"));
}

TEST_F(SharedBlockTest, IsLoadedTellsWhetherAServerTaskHoldsTheBlock) {
  // This process plays a console tool: it calls the command without the entry point, so the
  // command attaches and detaches again.
  ASSERT_EQ(server_.Start(TaskIdentity("/usr/bin/zoza", "zoza"),
                          zhost::ExtensionHost::Mode::kCommandsOnly),
            NOERROR);
  int loaded = -1;
  ASSERT_EQ(server_.host().IsLoaded(&loaded), NOERROR);
  EXPECT_EQ(loaded, 0);
  EXPECT_EQ(AttachCount(), 0);  // detached again

  auto router = Task("/opt/zodi/nrouter", "Router");
  router->Send("deposit");
  ASSERT_EQ(server_.host().IsLoaded(&loaded), NOERROR);
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(AttachCount(), 1);
  router->Quit();
  ASSERT_EQ(server_.host().IsLoaded(&loaded), NOERROR);
  EXPECT_EQ(loaded, 0);
}

TEST_F(SharedBlockTest, SeveralTasksAttachingAtOnceAreAllCounted) {
  std::vector<std::unique_ptr<TaskProcess>> tasks;
  for (int i = 0; i < 4; ++i) tasks.push_back(Task());
  for (auto& t : tasks) t->Post("deposit");
  for (auto& t : tasks) EXPECT_TRUE(Contains(t->Read(), "deposited="));
  EXPECT_EQ(AttachCount(), 4);
  for (auto& t : tasks) t->Quit();
  EXPECT_EQ(AttachCount(), 0);
}

TEST_F(SharedBlockTest, LocalMemoryKeepsEachTaskToItself) {
  server_.SetIni("VXLocalMem", "Y");
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(server_.Start(), NOERROR);
  server_.Deposit();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Veltrix Zodi Ruzadavez Extention Manager Version 4.010-FP3 - Failed "
                     "DoAttachProcess - Creating Local Memory. "),
            std::string::npos);
  EXPECT_TRUE(server_.Logged("DIRovidIva-Detected VXLocalMem setting"));
  EXPECT_FALSE(server_.Logged("Extension Manager Version"));  // a private block has no banner
  EXPECT_EQ(AttachCount(), 0);

  auto smtp = Task();
  smtp->Send("deposit");
  ASSERT_EQ(server_.host().RefreshCacheNODB(1), NOERROR);
  std::vector<std::string> lines = smtp->Send("deposit");
  EXPECT_FALSE(Contains(lines, "RefreshCache-Cache Deleted"));
  server_.Deposit();
  EXPECT_TRUE(server_.Logged("RefreshCache-Cache Loaded:ID=1"));  // this task's own request
}

TEST_F(SharedBlockTest, OnlyExactlyYTurnsLocalMemoryOn) {
  server_.SetIni("VXLocalMem", "yes");
  ASSERT_EQ(server_.Start(), NOERROR);
  server_.Deposit();
  EXPECT_FALSE(server_.Logged("DIRovidIva-Detected VXLocalMem setting"));
  EXPECT_EQ(AttachCount(), 1);
}

// Two data directories, each with its server: one in this process, one a task of its own.
// Settings, reload requests and attach counts of one never reach the other, with a PartitionNumber
// each (true) and without one (false: the block then belongs to the data directory).
class PartitionTest : public ::testing::TestWithParam<bool> {};

TEST_P(PartitionTest, EachServerHasABlockOfItsOwn) {
  const bool own_partition = GetParam();
  TestServer other(own_partition);
  other.SetIni("VXeSigLogLevel", "2");
  other.ServerDoc("*", {{"RefreshCacheInterval", 22.0}});
  other.Stop();
  TestServer server(own_partition);
  server.ServerDoc("*", {{"RefreshCacheInterval", 11.0}});
  ASSERT_EQ(server.Start(), NOERROR);
  server.Deposit();
  TaskProcess task;
  std::vector<std::string> out;
  ASSERT_TRUE(task.Start(other.dir(), "/opt/zodi/nsmtp", "SMTP Server", &out));
  out = task.Send("deposit");
  // The other task created a block of its own.
  EXPECT_TRUE(Contains(out, "Veltrix Zodi Ruzadavez Extension Manager Version")) << out.size();
  EXPECT_FALSE(Contains(out, "Loaded Again"));
  SharedBlock a{};
  ASSERT_TRUE(ReadSharedBlockNamed(server.BlockName(), &a));
  EXPECT_EQ(a.RefreshCacheInterval, 11u);
  EXPECT_EQ(a.attachCount, 1);
  if (own_partition) {
    SharedBlock b{};
    ASSERT_TRUE(ReadSharedBlock(other.partition(), &b));
    EXPECT_EQ(b.RefreshCacheInterval, 22u);
    EXPECT_EQ(b.attachCount, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Partitions, PartitionTest, ::testing::Values(true, false));

}  // namespace
}  // namespace zodi::testing
