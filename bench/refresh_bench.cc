// What keeping the signature cache up to date costs, in process against a configuration of 1,000
// documents (400 configurations, each with a sub-signature, 100 link groups, 50 rules, 50
// commands) and this server's own document:
//
//   BM_Rebuild        one new generation: the shared number moves on and a message builds the
//                     cache beside the current one, then sums the check numbers (unchanged, so
//                     not written)
//   BM_CheckNumbers   the check numbers alone (GenerateCheckNumber over the seven views)
//   BM_ChangeCheck    the test every message makes (IsConfigChanged: one entry of UpdatedConfig)
//                     when nothing changed; compare with the deposit through the hook in
//                     extmngr_bench and live_config_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <unistd.h>

#include "bench/bench_check.h"
#include "extmngr/cache_refresh.h"
#include "extmngr/config_checksum.h"
#include "extmngr/shared_block.h"
#include "platform/base/context.h"
#include "platform/os/shared_memory.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "tests/support/databases.h"

namespace zodi {
namespace {
using namespace platform;

NOTEID Add(DBHANDLE db, const std::vector<std::pair<std::string, std::string>>& items,
           NOTEID parent = 0) {
  UniqueNote n;
  bench::Check(NSFNoteCreate(db, n.out()));
  for (const auto& [name, value] : items) bench::Check(NSFItemSetText(n.get(), name, value));
  if (parent != 0) {
    bench::Check(NSFItemSetNumber(n.get(), "LinkNumber", 1));
    bench::Check(NSFNoteMakeResponse(n.get(), parent));
  }
  bench::Check(NSFNoteUpdate(n.get(), 0));
  return NSFNoteGetId(n.get());
}

struct World {
  platform::testing::TempDir dir;
  std::string partition = "refreshbench" + std::to_string(::getpid());
  UniqueDb zoza;

  World() {
    dir.Write("notes.ini",
              "ServerName=CN=Mail1/O=Acme\nDomain=AcmeDom\nPartitionNumber=" + partition + "\n");
    bench::Check(PlatformInit(dir.path()));
    bench::Check(testing::CreateServerDatabases("CN=Mail1/O=Acme", "AcmeDom"));
    bench::Check(NSFDbOpen("zoza.nsf", zoza.out()));
    DBHANDLE db = zoza.get();
    Add(db, {{"Form", "ServerConfig"}, {"ServerName", "CN=Mail1/O=Acme"}});
    for (int i = 0; i < 400; ++i) {
      std::string n = std::to_string(i);
      NOTEID config = Add(db, {{"Form", "EmailSignature"},
                               {"ConfigName", "Config " + n},
                               {"SignatureType", "Group"},
                               {"GroupName", "Group " + n},
                               {"ConfigurationType", "2"},
                               {"EmailSigMimePlain", "Regards, (!Principal!) " + n}});
      Add(db, {{"Form", "SubSignature"}, {"SubSigName", "Sub " + n}, {"SubSigType", "1"}}, config);
    }
    for (int i = 0; i < 100; ++i)
      Add(db, {{"Form", "LinkGroup"},
               {"LinkGroupName", "Links " + std::to_string(i)},
               {"LinkGroupMembers", "@PARTNER" + std::to_string(i) + ".EXAMPLE"}});
    for (int i = 0; i < 50; ++i)
      Add(db, {{"Form", "Rule"},
               {"RuleName", "Rule " + std::to_string(i)},
               {"RuleDetails", "@Contains(Subject; \"" + std::to_string(i) + "\")"}});
    for (int i = 0; i < 50; ++i)
      Add(db, {{"Form", "Command"},
               {"Key", "Cmd" + std::to_string(i)},
               {"Command", "text " + std::to_string(i)}});
    if (!DoAttachProcess()) std::abort();
    CacheForMessage first(NULLHANDLE);  // the first build writes the check numbers
  }
  ~World() {
    zoza.reset();
    DetachSharedBlock();
    (void)SharedMemoryUnlink(partition + kSharedBlockSuffix);
    PlatformTerm();
  }
};
std::unique_ptr<World> g_world;

void Setup(const benchmark::State&) {
  if (g_world == nullptr) g_world = std::make_unique<World>();
}

void BM_Rebuild(benchmark::State& state) {
  uint32_t number = 0;
  for (auto _ : state) {
    RefreshCacheInternal(1);
    CacheForMessage in_cache(NULLHANDLE);
    number = CurrentCache() != nullptr ? CurrentCache()->GetCacheNumner() : 0;
  }
  if (number != InterlockedRead(&Block()->cacheNumber)) state.SkipWithError("no new generation");
  state.counters["documents"] = 1000;
}
BENCHMARK(BM_Rebuild)->Setup(Setup)->Unit(benchmark::kMillisecond);

void BM_CheckNumbers(benchmark::State& state) {
  UniqueNote scratch;
  bench::Check(NSFNoteCreate(g_world->zoza.get(), scratch.out()));
  double total = 0;
  for (auto _ : state) total = GenerateCheckNumber(g_world->zoza.get(), scratch.get());
  if (total <= 0) state.SkipWithError("nothing summed");
}
BENCHMARK(BM_CheckNumbers)->Setup(Setup)->Unit(benchmark::kMillisecond);

void BM_ChangeCheck(benchmark::State& state) {
  CacheForMessage in_cache(NULLHANDLE);
  bool changed = false;
  for (auto _ : state) changed = IsConfigChanged(g_world->zoza.get()) || changed;
  if (changed) state.SkipWithError("a change was seen where there was none");
}
BENCHMARK(BM_ChangeCheck)->Setup(Setup)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zodi

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  zodi::g_world.reset();  // the platform ends and the shared object goes before exit
  benchmark::Shutdown();
  return 0;
}
