// Several server threads depositing at once through the hook path: the attach lock, the cache
// counter and the reload decision must lose nothing and stamp every message exactly once.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/storage/nsf.h"
#include "tests/support/test_server.h"

namespace zodi::testing {
namespace {
using namespace platform;

TEST(Concurrency, EightThreadsDepositingAtOnceAreEachHandledOnce) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  TestServer server;
  server.Person(kSender, "jdoe");
  server.Config("DEFAULT", "Default", {});
  ASSERT_EQ(server.Start(), NOERROR);

  std::vector<std::vector<NOTEID>> ids(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) {
        // Every fifth message of a thread asks for a cache reload while the others run.
        Items items;
        if (i % 5 == 4) items.push_back({"VXReloadCache", std::string("1")});
        ids[t].push_back(server.Deposit(items));
      }
    });
  }
  // A console thread asks every process to reload in the middle of it all.
  std::thread console([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 5; ++i) server.host().RefreshCacheNODB(i % 2);
  });
  go.store(true);
  for (auto& th : threads) th.join();
  console.join();

  int messages = 0;
  for (const auto& list : ids) {
    for (NOTEID id : list) {
      ASSERT_NE(id, 0u);
      UniqueNote m = server.Message(id);
      EXPECT_EQ(NSFItemGetTextString(m.get(), "VXeSigProcessed").value_or(""), "Y");
      EXPECT_EQ(NSFItemGetTextList(m.get(), "MAIL_SIG_CONFIGAPPLIED"),
                std::vector<std::string>{"DEFAULT"});
      ++messages;
    }
  }
  EXPECT_EQ(messages, kThreads * kPerThread);
  EXPECT_EQ(server.Stat("Total"), kThreads * kPerThread);
  EXPECT_EQ(server.Stat("Unknown"), kThreads * kPerThread);
  EXPECT_EQ(server.Stat("Processes.Router.Total"), kThreads * kPerThread);
  // One attach: the banner once, one holder of the block.
  EXPECT_EQ(server.CountLog("Extension Manager Version"), 1);
  SharedBlock block{};
  ASSERT_TRUE(ReadSharedBlock(server.partition(), &block));
  EXPECT_EQ(block.attachCount, 1);
  EXPECT_FALSE(server.Logged("GLOBAL ERROR"));
  EXPECT_FALSE(server.Logged("internal ERROR"));
}

}  // namespace
}  // namespace zodi::testing
