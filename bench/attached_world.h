// In-process benchmarks of the extension's own units on an attached server: the platform started
// on a temporary data directory with the server's databases as `zoza init` makes them, a
// partition of the benchmark's own, and the process attached to its shared block as a server task
// is. Header-only; for the bench/ programs that link the extension's objects.
//
// Thread-safety: one world per program, made and destroyed on the main thread.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_check.h"
#include "extmngr/shared_block.h"
#include "platform/base/context.h"
#include "platform/os/shared_memory.h"
#include "platform/testing/temp_dir.h"
#include "tests/support/databases.h"

namespace bench {

struct AttachedWorld {
  platform::testing::TempDir dir;
  std::string partition;

  // Starts the platform; the benchmark adds its documents, then calls Attach.
  explicit AttachedWorld(const std::string& name) : partition(name + std::to_string(::getpid())) {
    dir.Write("notes.ini",
              "ServerName=CN=Mail1/O=Acme\nDomain=AcmeDom\nPartitionNumber=" + partition + "\n");
    Check(platform::PlatformInit(dir.path()));
    Check(zodi::testing::CreateServerDatabases("CN=Mail1/O=Acme", "AcmeDom"));
  }
  void Attach() {
    if (!zodi::DoAttachProcess()) std::abort();
  }
  ~AttachedWorld() {
    zodi::DetachSharedBlock();
    (void)platform::SharedMemoryUnlink(partition + zodi::kSharedBlockSuffix);
    platform::PlatformTerm();
  }
};

// The program's main: runs the benchmarks, then ends `world` (the platform and the shared object)
// before exit.
template <class World>
int RunBenchmarks(int argc, char** argv, std::unique_ptr<World>& world) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  world.reset();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
