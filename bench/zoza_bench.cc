// The server path as an administrator meets it: `zoza sign` end to end for one message (process
// start, platform, extension load, deposit through the hook, export), as a mail pipe runs it once
// per message, beside alterMIME adding a disclaimer to the same message; Internet messages
// deposited per second from 8 threads of one process with the extension loaded; and how signing
// grows with the number of distinct X- header fields (1k, 10k, 70k), in a process of its own and
// through the hook in this one.
//
// The process benchmarks report, beside the wall time, the processor time of the child itself
// (user and system, from the kernel's accounting of the reaped process) per run: the wall time
// on a shared machine also holds the waits for other processes and for the disk.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_check.h"
#include "bench/bench_process.h"
#include "platform/base/context.h"
#include "tools/host/host.h"
#include "tools/server/deposit.h"

namespace {

namespace fs = std::filesystem;

const char kMessage[] =
    "From: Jane Doe <jane.doe@acme.example>\r\nTo: Customer <customer@example.org>\r\n"
    "Subject: Offer\r\nDate: Sat, 12 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: "
    "text/plain\r\n\r\n"
    "Hello, here is the offer.\r\n--b\r\nContent-Type: text/html\r\n\r\n<html><body><p>Hello, here "
    "is the "
    "offer.</p></body></html>\r\n--b--\r\n";

// A message with `n` distinct X- fields, each of which becomes an item of its own: short ones, so
// that 70,000 of them stay inside the 1 MB header block that import keeps.
std::string ManyHeadersMessage(int64_t n) {
  std::string m =
      "From: Jane Doe <jane.doe@acme.example>\r\nTo: Customer <customer@example.org>\r\n"
      "Subject: Offer\r\nDate: Sat, 12 Dec 2026 10:00:00 +0000\r\n";
  for (int64_t i = 0; i < n; ++i) m += "X-" + std::to_string(i) + ": v\r\n";
  return m + "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nHello.\r\n";
}

using bench::RunProgram;

// The child's processor time per run, in milliseconds, as a counter beside the wall time.
void ReportChildCpu(benchmark::State& state, double cpu_seconds) {
  state.counters["child_cpu_ms"] =
      benchmark::Counter(cpu_seconds * 1e3 / static_cast<double>(state.iterations()));
}

// A sample data directory made by zoza itself, with a partition of its own.
struct DataDir {
  fs::path dir;
  DataDir() {
    std::string tmpl = (fs::temp_directory_path() / "zoza-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    RunProgram({std::string(Z_BIN_DIR) + "/zoza", "init", "--sample", (dir / "data").string()});
    std::ofstream(dir / "data" / "notes.ini", std::ios::app)
        << "PartitionNumber=zb" << ::getpid() << "\n";
    std::ofstream(dir / "in.eml", std::ios::binary) << kMessage;
    std::ofstream(dir / "disclaimer.txt") << "This message is confidential.\n";
  }
  ~DataDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// A pipe's run: the message deposited and taken out again, the signed copy written. No server runs
// on the data directory, so the front starts the program itself (a served run is mime_bench's
// BM_ZozaSignServedReply).
void BM_ZozaSignProcess(benchmark::State& state) {
  DataDir d;
  double cpu = 0;
  for (auto _ : state) {
    double one = 0;
    int rc =
        RunProgram({std::string(Z_BIN_DIR) + "/zoza", "-d", (d.dir / "data").string(), "sign",
                    "--remove", (d.dir / "in.eml").string(), "-o", (d.dir / "out.eml").string()},
                   &one);
    if (rc != 0) state.SkipWithError("zoza sign failed");
    cpu += one;
  }
  ReportChildCpu(state, cpu);
}
BENCHMARK(BM_ZozaSignProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZozaSignXHeadersProcess(benchmark::State& state) {
  DataDir d;
  std::ofstream(d.dir / "headers.eml", std::ios::binary) << ManyHeadersMessage(state.range(0));
  for (auto _ : state) {
    int rc = RunProgram({std::string(Z_BIN_DIR) + "/zoza", "-d", (d.dir / "data").string(), "sign",
                         "--remove", (d.dir / "headers.eml").string(), "-o",
                         (d.dir / "out.eml").string()});
    if (rc != 0) state.SkipWithError("zoza sign failed");
  }
  state.SetComplexityN(state.range(0));
}
// 1k, 10k and 70k distinct X- fields, with the growth fitted against a straight line.
void HeaderCounts(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(70000)->Complexity(benchmark::oN);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_ZozaSignXHeadersProcess)->Apply(HeaderCounts);

void BM_AlterMimeProcess(benchmark::State& state) {
  if (!fs::exists("/usr/bin/altermime")) {
    state.SkipWithError("altermime is not installed");
    return;
  }
  DataDir d;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(d.dir / "in.eml", d.dir / "work.eml", fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    double one = 0;
    int rc = RunProgram({"/usr/bin/altermime", "--input=" + (d.dir / "work.eml").string(),
                         "--disclaimer=" + (d.dir / "disclaimer.txt").string(), "--htmltoo"},
                        &one);
    if (rc != 0) state.SkipWithError("altermime failed");
    cpu += one;
  }
  ReportChildCpu(state, cpu);
}
BENCHMARK(BM_AlterMimeProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// One process, the extension loaded as the server task loads it, threads depositing messages.
std::unique_ptr<DataDir> g_dir;
std::unique_ptr<zhost::ExtensionHost> g_host;

void Setup(const benchmark::State&) {
  g_dir = std::make_unique<DataDir>();
  bench::Check(platform::PlatformInit(g_dir->dir / "data"));
  g_host = std::make_unique<zhost::ExtensionHost>();
  std::string error;
  g_host->Load(&error);
}

void Teardown(const benchmark::State&) {
  g_host->Terminate();
  g_host.reset();
  g_dir.reset();
}

void BM_DepositThroughTheHook(benchmark::State& state) {
  for (auto _ : state) {
    zoza::server::DepositResult r;
    if (zoza::server::DepositMessage(kMessage, {}, true, &r) != platform::NOERROR)
      state.SkipWithError("deposit failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DepositThroughTheHook)
    ->Setup(Setup)
    ->Teardown(Teardown)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

// Import, the extension's hook and export of one message, without the process start.
void BM_DepositXHeadersThroughTheHook(benchmark::State& state) {
  const std::string message = ManyHeadersMessage(state.range(0));
  for (auto _ : state) {
    zoza::server::DepositResult r;
    if (zoza::server::DepositMessage(message, {}, true, &r) != platform::NOERROR)
      state.SkipWithError("deposit failed");
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DepositXHeadersThroughTheHook)->Setup(Setup)->Teardown(Teardown)->Apply(HeaderCounts);

}  // namespace

BENCHMARK_MAIN();
