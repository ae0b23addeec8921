// What the mail path costs a server thread: messages per second deposited into mail.box through
// the extension's hook (real libzodi.so loaded by the host, real databases), with no configuration
// and with one DEFAULT configuration, on 1 and 8 threads. The baseline without the extension, the
// already-processed path (cache entry, database open, processed test) and the path that a filter
// rejects right after the stamp give the costs of the stamp and of the selection per message by
// difference.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/bench_check.h"
#include "platform/storage/nsf.h"
#include "tests/support/test_server.h"

namespace zodi {
namespace {
using namespace platform;
using testing::Items;
using testing::TestServer;

enum Scenario : int64_t {
  kNoExtension = 0,           // the deposit alone: no library loaded
  kAlreadyProcessed = 1,      // the message carries the stamp: the shortest handled path
  kNoConfiguration = 2,       // stamp, filter, internal sender, selection that finds nothing
  kDefaultConfiguration = 3,  // as above, and the DEFAULT configuration is collected
  kFiltered = 4,  // stamp, then a filter formula ("@False") rejects: no directory, no selection
};

std::unique_ptr<TestServer> g_server;

void Setup(const benchmark::State& state) {
  g_server = std::make_unique<TestServer>();
  g_server->Person(testing::kSender, "jdoe");
  if (state.range(0) == kDefaultConfiguration) g_server->Config("DEFAULT", "Default", {});
  if (state.range(0) == kFiltered)
    g_server->ServerDoc("*", {{"FilterFormula", std::string("@False")}});
  if (state.range(0) == kNoExtension) {
    g_server->InitPlatform();
  } else {
    g_server->Start();
  }
}

void Teardown(const benchmark::State&) {
  g_server.reset();
}

void BM_Deposit(benchmark::State& state) {
  UniqueDb box;
  bench::Check(NSFDbOpen("mail.box", box.out()));
  Items items = {{"Form", std::string("Memo")},
                 {"Principal", std::string(testing::kSender)},
                 {"SendTo", std::string("someone@example.com")},
                 {"Recipients", std::vector<std::string>{"someone@example.com"}},
                 {"Subject", std::string("Quarterly figures")}};
  if (state.range(0) == kAlreadyProcessed) items.push_back({"VXeSigProcessed", std::string("Y")});
  for (auto _ : state) {
    UniqueNote note;
    bench::Check(NSFNoteCreate(box.get(), note.out()));
    testing::SetItems(note.get(), items);
    if (NSFNoteUpdate(note.get(), 0) != NOERROR) state.SkipWithError("deposit failed");
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Deposit)
    ->ArgName("scenario")
    ->Arg(kNoExtension)
    ->Arg(kAlreadyProcessed)
    ->Arg(kNoConfiguration)
    ->Arg(kDefaultConfiguration)
    ->Arg(kFiltered)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Setup(Setup)
    ->Teardown(Teardown);

}  // namespace
}  // namespace zodi

BENCHMARK_MAIN();
