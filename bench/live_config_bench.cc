// Mail through the hook while the configuration changes: 8 server threads deposit messages (real
// libzodi.so loaded by the host, one DEFAULT configuration, 600 link
// groups, 200 commands and 199 rules) while, with
// changes:1, another thread saves a configuration document 10 times a second. Every change makes
// the next message rebuild the cache beside the current one; the other threads go on with the
// current generation, so the latency of a message must not grow by a rebuild.
//
// Counters: messages per second (items_per_second), the latency of one deposit at the 50th and
// 99th percentile and the longest, in microseconds, and the rebuilds seen.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_check.h"
#include "platform/storage/nsf.h"
#include "tests/support/test_server.h"

namespace zodi {
namespace {
using namespace platform;
using Clock = std::chrono::steady_clock;
using testing::TestServer;

constexpr int kThreads = 8;
constexpr int kPerThread = 50;  // messages per thread and iteration
constexpr auto kChangeEvery = std::chrono::milliseconds(100);

std::unique_ptr<TestServer> g_server;
NOTEID g_changed = 0;

void Setup(const benchmark::State&) {
  g_server = std::make_unique<TestServer>();
  g_server->Person(testing::kSender, "jdoe");
  g_server->Config("DEFAULT", "Default", {});
  // Documents the cache loads but a message from this sender does not walk: the cost of a rebuild
  // without the cost of a selection through 400 groups.
  for (int i = 0; i < 600; ++i)
    g_server->Add("zoza.nsf",
                  {{"Form", std::string("LinkGroup")},
                   {"LinkGroupName", std::string("Links " + std::to_string(i))},
                   {"LinkGroupMembers", std::string("@P" + std::to_string(i) + ".EXAMPLE")}});
  for (int i = 0; i < 200; ++i)
    g_server->Add("zoza.nsf", {{"Form", std::string("Command")},
                               {"Key", std::string("Cmd" + std::to_string(i))},
                               {"Command", std::string("text")}});
  for (int i = 0; i < 199; ++i)
    g_changed = g_server->Add("zoza.nsf", {{"Form", std::string("Rule")},
                                           {"RuleName", std::string("Rule " + std::to_string(i))},
                                           {"RuleDetails", std::string("@False")}});
  bench::Check(g_server->Start());
  g_server->Deposit();  // attaches and builds the first generation
  g_server->ClearLog();
}

void Teardown(const benchmark::State&) {
  g_server.reset();
}

void BM_HookWhileTheConfigurationChanges(benchmark::State& state) {
  const bool changing = state.range(0) == 1;
  std::atomic<bool> stop{false};
  std::thread changer;
  if (changing) {
    changer = std::thread([&] {
      UniqueDb zoza;
      bench::Check(NSFDbOpen("zoza.nsf", zoza.out()));
      for (int n = 0; !stop.load(); ++n) {
        UniqueNote rule;
        bench::Check(NSFNoteOpen(zoza.get(), g_changed, 0, rule.out()));
        bench::Check(NSFItemSetText(rule.get(), "RuleDescription", std::to_string(n)));
        bench::Check(NSFNoteUpdate(rule.get(), 0));
        std::this_thread::sleep_for(kChangeEvery);
      }
    });
  }
  std::vector<double> latencies;
  std::mutex latencies_lock;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        std::vector<double> mine;
        for (int i = 0; i < kPerThread; ++i) {
          auto start = Clock::now();
          if (g_server->Deposit() == 0) std::abort();
          mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        std::lock_guard lock(latencies_lock);
        latencies.insert(latencies.end(), mine.begin(), mine.end());
      });
    }
    for (std::thread& t : threads) t.join();
  }
  stop.store(true);
  if (changer.joinable()) changer.join();
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) { return latencies[static_cast<size_t>(q * (latencies.size() - 1))]; };
  state.SetItemsProcessed(static_cast<int64_t>(latencies.size()));
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = latencies.back();
  state.counters["rebuilds"] = g_server->CountLog("RefreshCache-Cache Loaded");
  if (g_server->Stat("Total") < static_cast<int32_t>(latencies.size()))
    state.SkipWithError("messages were not handled");
}
BENCHMARK(BM_HookWhileTheConfigurationChanges)
    ->ArgName("changes")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Setup(Setup)
    ->Teardown(Teardown);

}  // namespace
}  // namespace zodi

BENCHMARK_MAIN();
