// Signing MIME mail: a multipart/alternative reply deposited in process through the mail-box hook
// with the extension loaded (the DEFAULT configuration inserts an HTML and a plain signature),
// messages per second on 1 and 8 threads with the mean, p50 and p99 per message and the share of
// the run spent in messages over twice the median; the same deposit without
// the extension (what the hook adds); alterMIME adding the same signature to the same message,
// apart and in turns with the deposits (the ratio of the two rates); the cost by message size from
// 5 KB to 5 MB; the cost of a file the configuration attaches to every message it signs; and, for
// scale, how this machine varies the time of a fixed piece of work.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_check.h"
#include "bench/bench_process.h"
#include "bench/reply_history.h"
#include "platform/base/context.h"
#include "platform/os/process.h"
#include "tools/host/host.h"
#include "tools/server/deposit.h"

namespace {

namespace fs = std::filesystem;

// Every deposit gets a message of its own: its Message-ID's digits are those of a sequence number
// shared by the threads, so that nothing kept from one message (a parsed header block, a search
// result) can stand in for work on the next, as it never could with real mail.
constexpr std::string_view kMessageIdLine = "Message-ID: <00000000000.bench@acme.example>\r\n";
std::atomic<uint64_t> g_sequence{0};
void MakeUnique(std::string* message) {
  const size_t at = message->find("Message-ID: <") + 13;
  uint64_t n = g_sequence.fetch_add(1, std::memory_order_relaxed);
  for (size_t i = at + 11; i-- > at; n /= 10) (*message)[i] = static_cast<char>('0' + n % 10);
}

// A reply from an internal user: a short answer above the quoted history, in both forms, about
// `size` bytes in all.
std::string Reply(size_t size) {
  std::string quote_plain, quote_html;
  const std::string line = "> The quoted history of the conversation, line after line, as sent.";
  while (quote_plain.size() + quote_html.size() < size) {
    quote_plain += line + "\r\n";
    quote_html += "<div>" + line.substr(2) + "</div>\r\n";
  }
  return "From: Jane Doe <jane.doe@acme.example>\r\nTo: Customer <customer@example.org>\r\n"
         "Subject: Re: Offer\r\nDate: Sat, 12 Dec 2026 10:00:00 +0000\r\n" +
         std::string(kMessageIdLine) +
         "In-Reply-To: <offer@example.org>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n--b\r\n"
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
         "Thank you, the offer is fine.\r\n\r\nOn Friday, Customer wrote:\r\n" +
         quote_plain +
         "--b\r\nContent-Type: text/html; charset=utf-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
         "<html><body><p>Thank you, the offer is fine.</p><blockquote>\r\n" +
         quote_html + "</blockquote></body></html>\r\n--b--\r\n";
}

const char kConfig[] =
    "version: 1\nconfigurations:\n  - ConfigName: DEFAULT\n    SignatureName: Bench\n"
    "    SignatureType: Default\n    SortNumber: 1\n    ConfigurationType: \"1\"\n"
    "    HasRelated: \"Y\"\n    UseEmailCharset: \"Y\"\n    SignatureCharset: UTF-8\n"
    "    SignatureEncoding: quoted-printable\n    EmailSigMimeCopy: sig.html\n"
    "    EmailSigMimePlain: sig.txt\n";
const char kSignatureText[] = "Jane Doe, Acme Corporation | www.acme.example";

using bench::RunProgram;

// A sample data directory whose DEFAULT configuration is the benchmark's signature, with a file
// of `file_bytes` attached when that is not 0.
struct DataDir {
  fs::path dir;
  explicit DataDir(size_t file_bytes = 0) {
    std::string tmpl = (fs::temp_directory_path() / "mime-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    const std::string zoza = std::string(Z_BIN_DIR) + "/zoza";
    RunProgram({zoza, "init", "--sample", (dir / "data").string()});
    std::ofstream(dir / "data" / "notes.ini", std::ios::app)
        << "PartitionNumber=mb" << ::getpid() << "\n";
    std::ofstream(dir / "cfg.yaml")
        << kConfig << (file_bytes > 0 ? "    $FILE: [terms.pdf]\n" : "");
    std::ofstream(dir / "terms.pdf", std::ios::binary) << std::string(file_bytes, '\x5a');
    std::ofstream(dir / "sig.html") << "<p>-- <br><b>" << kSignatureText << "</b></p>\n";
    std::ofstream(dir / "sig.txt") << "-- \n" << kSignatureText << "\n";
    std::ofstream(dir / "disclaimer.txt") << "-- \n" << kSignatureText << "\n";
    RunProgram({zoza, "-d", (dir / "data").string(), "config", "import", "--prune",
                (dir / "cfg.yaml").string()});
  }
  ~DataDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

std::unique_ptr<DataDir> g_dir;
std::unique_ptr<zhost::ExtensionHost> g_host;

// The run's wall time, from its first message to its last on any thread. Google Benchmark's
// rate divides by the threads' mean time, which counts a thread that finished early as if the
// others had too: with locks that let a waiting thread in ahead of a sleeping one, eight threads
// showed up to a third more messages a second than the process stored.
struct RunClock {
  std::atomic<int64_t> first{std::numeric_limits<int64_t>::max()};
  std::atomic<int64_t> last{0};
  std::atomic<int> done{0};
};
RunClock g_run;

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SetupWith(bool load, size_t file_bytes = 0) {
  g_run.first = std::numeric_limits<int64_t>::max();
  g_run.last = 0;
  g_run.done = 0;
  g_dir = std::make_unique<DataDir>(file_bytes);
  // The router task, as a server runs it: the extension's task gate lets it in.
  platform::ProcessIdentity id;
  id.exe_path = (fs::path(Z_BIN_DIR) / "nrouter").string();
  id.title = "Router";
  platform::SetProcessIdentity(id);
  bench::Check(platform::PlatformInit(g_dir->dir / "data"));
  if (load) {
    g_host = std::make_unique<zhost::ExtensionHost>();
    std::string error;
    g_host->Load(&error);
  }
}
void SetupLoaded(const benchmark::State&) {
  SetupWith(true);
}
void SetupBare(const benchmark::State&) {
  SetupWith(false);
}
void SetupWithFile(const benchmark::State& state) {
  SetupWith(true, static_cast<size_t>(state.range(0)));
}
void Teardown(const benchmark::State&) {
  if (g_host) g_host->Terminate();
  g_host.reset();
  platform::PlatformTerm();
  g_dir.reset();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The share of the run's time spent in messages that took over twice the median: what a mean
// well above the median is made of.
double SlowShare(const std::vector<double>& v, double p50) {
  double all = 0, slow = 0;
  for (double us : v) {
    all += us;
    if (us > 2 * p50) slow += us;
  }
  return all > 0 ? slow / all : 0;
}

// The calling thread's CPU time in microseconds, and how often it has blocked (voluntary
// switches: a lock, a disk wait) and been preempted (involuntary ones).
struct ThreadTimes {
  double cpu_us = 0;
  long blocked = 0;
  long preempted = 0;
  double start_us = 0;  // when the message began, on the steady clock
  int cpu = -1;         // the processor the thread ran on when the message began
  long faults = 0;      // page faults, minor and major
};
ThreadTimes ThreadNow() {
  // getrusage counts a thread's time in scheduler ticks; the clock has nanoseconds.
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return {static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3,
          u.ru_nvcsw,
          u.ru_nivcsw,
          0,
          ::sched_getcpu(),
          u.ru_minflt + u.ru_majflt};
}

// The thread's times since `before`, taken at the start of a message that began at `start`.
ThreadTimes Since(const ThreadTimes& before, std::chrono::steady_clock::time_point start) {
  const ThreadTimes after = ThreadNow();
  return {after.cpu_us - before.cpu_us,
          after.blocked - before.blocked,
          after.preempted - before.preempted,
          std::chrono::duration<double, std::micro>(start.time_since_epoch()).count(),
          before.cpu,
          after.faults - before.faults};
}

// Z_BENCH_LATENCY_DUMP=prefix writes each thread's per-message wall and thread CPU times (in
// microseconds), its blocked and preempted counts, its start on the steady clock, the processor it
// began on and its page faults, one message a line, to prefix.<thread>: where the slow messages
// fall in a run, and whether they waited, were interrupted or worked.
// bench/latency_dump_report.py sorts a dump's slow time by these. Every benchmark writes the same
// files: filter the run down to the one to be dumped.
void DumpLatencies(const benchmark::State& state, const std::vector<double>& wall,
                   const std::vector<ThreadTimes>& times) {
  const char* prefix = std::getenv("Z_BENCH_LATENCY_DUMP");
  if (prefix == nullptr) return;
  std::ofstream out(std::string(prefix) + "." + std::to_string(state.thread_index()));
  for (size_t i = 0; i < wall.size(); ++i)
    out << wall[i] << ' ' << times[i].cpu_us << ' ' << times[i].blocked << ' ' << times[i].preempted
        << ' ' << static_cast<long long>(times[i].start_us) << ' ' << times[i].cpu << ' '
        << times[i].faults << '\n';
}

// CPU time (user and system) in microseconds of getrusage's `who`.
double CpuMicros(int who) {
  rusage u{};
  ::getrusage(who, &u);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + t.tv_usec; };
  return us(u.ru_utime) + us(u.ru_stime);
}

// CPU time of the whole process (every thread).
double ProcessCpuMicros() {
  return CpuMicros(RUSAGE_SELF);
}

// CPU time of this process's children that have ended and been waited for.
double ChildrenCpuMicros() {
  return CpuMicros(RUSAGE_CHILDREN);
}

// The latency counters of a run (each thread's figures, averaged over the threads) and the dump.
void ReportLatencies(benchmark::State& state, const std::vector<double>& micros,
                     const std::vector<ThreadTimes>& times) {
  const double p50 = Percentile(micros, 0.50);
  state.counters["p50_us"] = benchmark::Counter(p50, benchmark::Counter::kAvgThreads);
  state.counters["p99_us"] =
      benchmark::Counter(Percentile(micros, 0.99), benchmark::Counter::kAvgThreads);
  state.counters["slow_share"] =
      benchmark::Counter(SlowShare(micros, p50), benchmark::Counter::kAvgThreads);
  double sum = 0;
  for (double us : micros) sum += us;
  state.counters["mean_us"] =
      benchmark::Counter(micros.empty() ? 0 : sum / static_cast<double>(micros.size()),
                         benchmark::Counter::kAvgThreads);
  DumpLatencies(state, micros, times);
}

// Whether a deposit's message came out signed; without the extension loaded, nothing is asked.
bool IsSigned(const zoza::server::DepositResult& r) {
  return !g_host || r.message.find(kSignatureText) != std::string::npos;
}

// Deposits the message through mail.box (import, the hook, store, export, removal: the store and
// the removal in one transaction that is rolled back, as zoza sign --remove, zoza serve and zoza
// milter take the message back out) and records each message's latency, and the process's CPU
// time per message (cpu_us: the first thread reads it before the run and after it; the other
// threads wait at the run's start and end).
void DepositMessage(benchmark::State& state, std::string message) {
  std::vector<double> micros;
  std::vector<ThreadTimes> times;
  const bool dump = std::getenv("Z_BENCH_LATENCY_DUMP") != nullptr;
  const double cpu_start = state.thread_index() == 0 ? ProcessCpuMicros() : 0;
  for (auto _ : state) {
    if (micros.empty()) {
      int64_t first = g_run.first.load();
      const int64_t now = NowNanos();
      while (now < first && !g_run.first.compare_exchange_weak(first, now)) {
      }
    }
    MakeUnique(&message);
    const auto start = std::chrono::steady_clock::now();
    const ThreadTimes thread_before = dump ? ThreadNow() : ThreadTimes{};
    zoza::server::DepositResult r;
    if (zoza::server::DepositMessage(message, {}, true, &r) != platform::NOERROR) {
      state.SkipWithError("deposit failed");
      break;
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (dump) times.push_back(Since(thread_before, start));
    if (!IsSigned(r)) {
      state.SkipWithError("the message was not signed");
      break;
    }
  }
  {
    int64_t last = g_run.last.load();
    const int64_t now = NowNanos();
    while (now > last && !g_run.last.compare_exchange_weak(last, now)) {
    }
    // The timing has stopped: the first thread waits here for the others to finish.
    ++g_run.done;
    while (state.thread_index() == 0 && g_run.done.load() < state.threads())
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
  if (state.thread_index() == 0 && state.iterations() > 0) {
    // Messages a second over the run's wall time (see RunClock): the rate to compare.
    const double seconds = static_cast<double>(g_run.last - g_run.first) / 1e9;
    if (seconds > 0)
      state.counters["msg_per_s"] =
          benchmark::Counter(static_cast<double>(state.iterations() * state.threads()) / seconds);
    // Summed over the threads: the first thread's share is the whole figure.
    state.counters["cpu_us"] =
        benchmark::Counter((ProcessCpuMicros() - cpu_start) /
                           static_cast<double>(state.iterations() * state.threads()));
  }
  ReportLatencies(state, micros, times);
}

void Deposit(benchmark::State& state, size_t size) {
  DepositMessage(state, Reply(size));
}

// A single HTML part of about 50 KB with `history` quoted messages (0: a new message).
std::string HtmlMessage(int history) {
  return "From: Jane Doe <jane.doe@acme.example>\r\nTo: Customer <customer@example.org>\r\n"
         "Subject: Re: Plan\r\nDate: Sat, 12 Dec 2026 10:00:00 +0000\r\n" +
         std::string(kMessageIdLine) +
         "MIME-Version: 1.0\r\n"
         "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
         bench::HistoryHtml(50 * 1024, history);
}

// Signing a 50 KB HTML reply with a 20-message quoted history (the signature goes above the first
// quoted header), beside a new message of the same size (it goes at the end).
void BM_SignHtmlReply20Quoted(benchmark::State& state) {
  DepositMessage(state, HtmlMessage(20));
}
BENCHMARK(BM_SignHtmlReply20Quoted)
    ->Setup(SetupLoaded)
    ->Teardown(Teardown)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
void BM_SignHtmlNewMessageSameSize(benchmark::State& state) {
  DepositMessage(state, HtmlMessage(0));
}
BENCHMARK(BM_SignHtmlNewMessageSameSize)
    ->Setup(SetupLoaded)
    ->Teardown(Teardown)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Instruction counts (callgrind) need runs of a known length: Z_BENCH_ITERATIONS=n runs the
// deposits below exactly n times per thread instead of for a minimum time.
void FixedIterations(benchmark::internal::Benchmark* b) {
  if (const char* n = std::getenv("Z_BENCH_ITERATIONS")) b->Iterations(std::atoll(n));
}

// Two threads as well as one and eight: run beside two processes of threads:1 at once (each with
// its data directory of its own), they show what two processors working in one process cost,
// apart from the machine. On a 2-processor guest two threads once took about 60% more CPU per
// message than one, where two processes took none more: a thread that slept on mail.box's
// connection paid about 150 us for it, the guest's idle processor being handed back to the host
// (see platform/base/yielding_lock.h). Compare msg_per_s, not items_per_second, across threads.
void BM_SignReplyThroughTheHook(benchmark::State& state) {
  Deposit(state, 50 * 1024);
}
BENCHMARK(BM_SignReplyThroughTheHook)
    ->Apply(FixedIterations)
    ->Setup(SetupLoaded)
    ->Teardown(Teardown)
    ->Threads(1)
    ->Threads(2)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_DepositReplyWithoutExtension(benchmark::State& state) {
  Deposit(state, 50 * 1024);
}
BENCHMARK(BM_DepositReplyWithoutExtension)
    ->Apply(FixedIterations)
    ->Setup(SetupBare)
    ->Teardown(Teardown)
    ->Threads(1)
    ->Threads(2)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The same latency counters for a fixed piece of work of about a signed deposit's length (the
// 50 KB reply split into lines, each wrapped in a <div>, the result hashed, three times) that
// makes no system call and keeps to a few hundred KB of memory: each iteration does exactly the
// same. Its mean over its p50 and its slow_share are what this machine adds to any work at the
// time of the run (other processes taking the processor, interrupts, the host), the floor beneath
// the deposits' own figures.
void BM_FixedWorkOnThisMachine(benchmark::State& state) {
  const std::string text = Reply(50 * 1024);
  std::vector<double> micros;
  std::vector<ThreadTimes> times;
  const bool dump = std::getenv("Z_BENCH_LATENCY_DUMP") != nullptr;
  size_t sink = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const ThreadTimes thread_before = dump ? ThreadNow() : ThreadTimes{};
    for (int pass = 0; pass < 3; ++pass) {
      std::vector<std::string> lines;
      for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.emplace_back(text, at, end - at);
      std::string html;
      for (const std::string& line : lines) html.append("<div>").append(line).append("</div>\n");
      sink += std::hash<std::string>{}(html) + lines.size();
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (dump) times.push_back(Since(thread_before, start));
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations());
  ReportLatencies(state, micros, times);
}
BENCHMARK(BM_FixedWorkOnThisMachine)
    ->Apply(FixedIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Cost by size: 5 KB to 5 MB, and 10 and 20 MB, where a message's buffers outgrow what the heap
// keeps from one message to the next unless that is large enough (platform/base/context.cc).
void BM_SignBySize(benchmark::State& state) {
  Deposit(state, static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_SignBySize)
    ->Apply(FixedIterations)
    ->Setup(SetupLoaded)
    ->Teardown(Teardown)
    ->RangeMultiplier(10)
    ->Range(5 * 1024, 5 * 1024 * 1024)
    ->Arg(10 * 1024 * 1024)
    ->Arg(20 * 1024 * 1024)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// A 5 KB reply signed by a configuration that attaches a file of 0 (none), 100 KB or 1 MB: the
// file is read from the configuration database and goes out base64-encoded in the message.
void BM_SignWithAttachedFile(benchmark::State& state) {
  Deposit(state, 5 * 1024);
}
BENCHMARK(BM_SignWithAttachedFile)
    ->Setup(SetupWithFile)
    ->Teardown(Teardown)
    ->Arg(0)
    ->Arg(100 * 1024)
    ->Arg(1024 * 1024)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The same deposits without the extension: what the platform and the mail conversion cost.
void BM_DepositBySizeWithoutExtension(benchmark::State& state) {
  Deposit(state, static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_DepositBySizeWithoutExtension)
    ->Apply(FixedIterations)
    ->Setup(SetupBare)
    ->Teardown(Teardown)
    ->RangeMultiplier(10)
    ->Range(5 * 1024, 5 * 1024 * 1024)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

constexpr char kAlterMime[] = "/usr/bin/altermime";

// alterMIME adding the benchmark's signature as its disclaimer, to the plain and the HTML part, of
// `dir`/work.eml, which it rewrites in place (copy the message there before each run).
std::vector<std::string> AlterMimeCommand(const fs::path& dir) {
  return {kAlterMime, "--input=" + (dir / "work.eml").string(),
          "--disclaimer=" + (dir / "disclaimer.txt").string(), "--htmltoo"};
}

// alterMIME adding the same signature (as its disclaimer, to the plain and the HTML part) to the
// same message: one process per message, as it runs behind an MTA.
void BM_AlterMimeReply(benchmark::State& state) {
  if (!fs::exists(kAlterMime)) {
    state.SkipWithError("altermime is not installed");
    return;
  }
  DataDir d;
  const std::string message = Reply(50 * 1024);
  std::ofstream(d.dir / "in.eml", std::ios::binary) << message;
  const std::vector<std::string> command = AlterMimeCommand(d.dir);
  std::vector<double> micros;
  const double children_before = ChildrenCpuMicros();
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(d.dir / "in.eml", d.dir / "work.eml", fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    int rc = RunProgram(command);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (rc != 0) state.SkipWithError("altermime failed");
  }
  state.SetItemsProcessed(state.iterations());
  // The whole program's CPU a message: its start-up and its work.
  if (state.iterations() > 0)
    state.counters["child_cpu_us"] =
        (ChildrenCpuMicros() - children_before) / static_cast<double>(state.iterations());
  state.counters["p50_us"] = Percentile(micros, 0.50);
  state.counters["p99_us"] = Percentile(micros, 0.99);
}
BENCHMARK(BM_AlterMimeReply)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The ratio to alterMIME measured in turns: each round times a burst of alterMIME runs and then a
// burst of deposits through the hook (on state.range(0) threads), and the round's ratio is the
// two rates' quotient. A shared guest's speed can change over seconds (a deposit's median once
// rose by half from one stretch of a run to the next, while alterMIME's rate moved far less), and
// the separate benchmarks above measure the two sides seconds apart: one round lasts a few tens
// of milliseconds, so both of its sides see the same machine. ratio_p50 is the median of
// the rounds' ratios, ratio_p10 the tenth percentile; msg_per_s and altermime_per_s are the
// rates over all the rounds.
void BM_RatioToAlterMimeInTurns(benchmark::State& state) {
  if (!fs::exists(kAlterMime)) {
    state.SkipWithError("altermime is not installed");
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  constexpr int kAlterMimeRuns = 10;
  const int deposits_per_thread = threads == 1 ? 100 : 20;
  const std::string message = Reply(50 * 1024);
  const fs::path in = g_dir->dir / "in.eml", work = g_dir->dir / "work.eml";
  std::ofstream(in, std::ios::binary) << message;
  const std::vector<std::string> altermime = AlterMimeCommand(g_dir->dir);
  std::vector<double> ratios;
  double alter_seconds = 0, deposit_seconds = 0;
  int64_t alter_runs = 0, deposits = 0;
  std::atomic<bool> failed{false};
  auto deposit_burst = [&](std::string m) {
    for (int i = 0; i < deposits_per_thread && !failed; ++i) {
      MakeUnique(&m);
      zoza::server::DepositResult r;
      if (zoza::server::DepositMessage(m, {}, true, &r) != platform::NOERROR || !IsSigned(r)) {
        failed = true;
      }
    }
  };
  for (auto _ : state) {
    double alter = 0;
    for (int i = 0; i < kAlterMimeRuns; ++i) {
      fs::copy_file(in, work, fs::copy_options::overwrite_existing);
      const auto start = std::chrono::steady_clock::now();
      const int rc = RunProgram(altermime);
      alter += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (rc != 0) failed = true;
    }
    const auto start = std::chrono::steady_clock::now();
    if (threads == 1) {
      deposit_burst(message);
    } else {
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t) pool.emplace_back(deposit_burst, message);
      for (std::thread& t : pool) t.join();
    }
    const double deposit =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed) {
      state.SkipWithError("altermime failed, or a deposit failed or was not signed");
      return;
    }
    const int n = threads * deposits_per_thread;
    ratios.push_back((n / deposit) / (kAlterMimeRuns / alter));
    alter_seconds += alter;
    deposit_seconds += deposit;
    alter_runs += kAlterMimeRuns;
    deposits += n;
  }
  state.counters["ratio_p50"] = Percentile(ratios, 0.50);
  state.counters["ratio_p10"] = Percentile(ratios, 0.10);
  state.counters["msg_per_s"] = static_cast<double>(deposits) / deposit_seconds;
  state.counters["altermime_per_s"] = static_cast<double>(alter_runs) / alter_seconds;
}
BENCHMARK(BM_RatioToAlterMimeInTurns)
    ->Setup(SetupLoaded)
    ->Teardown(Teardown)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(60)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The processor time the kernel has accounted to a running process so far, in microseconds (in
// clock ticks: meaningful over many messages).
double CpuMicrosOfProcess(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const size_t close = text.rfind(')');  // the command name may hold blanks
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {  // fields counted as proc(5) counts them
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The same message signed as a mail pipe has it signed with zoza: one process per message that
// hands it to a resident `zoza serve` (started once, outside the timing): zoza-pipe, or `zoza sign`
// itself, whose front finds the server through the data directory. The time is the whole
// process's, the signing in the server included: what the pipe waits for. The processor time is
// reported for the process the pipe starts and, apart, for the server's work a message.
void PipeClientReply(benchmark::State& state, bool zoza_sign) {
  DataDir d;
  const std::string message = Reply(50 * 1024);
  const std::string in = (d.dir / "in.eml").string(), socket = (d.dir / "sign.sock").string(),
                    data = (d.dir / "data").string();
  std::ofstream(in, std::ios::binary) << message;
  const std::string zoza = std::string(Z_BIN_DIR) + "/zoza",
                    pipe = std::string(Z_BIN_DIR) + "/zoza-pipe";
  std::vector<std::string> args = {zoza, "-d", data, "serve", "--socket", socket};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t server = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawn(&server, zoza.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  const fs::path announced = d.dir / "data" / "zoza-serve.sock";
  for (int i = 0; spawned == 0 && i < 1000 && !fs::exists(announced); ++i) ::usleep(10000);
  if (spawned != 0 || !fs::exists(announced)) {
    state.SkipWithError("zoza serve did not start");
    return;
  }
  // tempfail: a message the server did not sign fails the benchmark instead of passing.
  const std::vector<std::string> client =
      zoza_sign ? std::vector<std::string>{zoza, "-d", data, "sign", "--task", "router", "--remove"}
                : std::vector<std::string>{pipe, "-e", "tempfail", "-s", socket};
  // Once, outside the timing: the answer is the signed message, and the server signed it (a
  // `zoza sign` that signed it itself would have added to the statistics file at once).
  std::string command;
  for (const std::string& a : client) command += "'" + a + "' ";
  const std::string out = (d.dir / "out.eml").string();
  const int first = std::system((command + "<'" + in + "' >'" + out + "' 2>/dev/null").c_str());
  std::ifstream written(out, std::ios::binary);
  const std::string signed_message((std::istreambuf_iterator<char>(written)), {});
  if (first != 0 || signed_message.find(kSignatureText) == std::string::npos ||
      fs::exists(d.dir / "data" / "stats.txt")) {
    state.SkipWithError("the message was not signed by the server");
  }
  std::vector<double> micros;
  const double children_before = ChildrenCpuMicros();  // the server is counted only once it ends
  const double server_before = CpuMicrosOfProcess(server);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int rc = RunProgram(client, nullptr, in);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (rc != 0) {
      state.SkipWithError("the client failed");
      break;
    }
  }
  // The CPU of the program the pipe starts a message (its start-up, the message's copies through
  // the socket), and the server's (the signing).
  if (state.iterations() > 0) {
    const double n = static_cast<double>(state.iterations());
    state.counters["child_cpu_us"] = (ChildrenCpuMicros() - children_before) / n;
    state.counters["server_cpu_us"] = (CpuMicrosOfProcess(server) - server_before) / n;
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  state.SetItemsProcessed(state.iterations());
  state.counters["p50_us"] = Percentile(micros, 0.50);
  state.counters["p99_us"] = Percentile(micros, 0.99);
}
void BM_PipeClientReply(benchmark::State& state) {
  PipeClientReply(state, false);
}
BENCHMARK(BM_PipeClientReply)->UseRealTime()->Unit(benchmark::kMicrosecond);
void BM_ZozaSignServedReply(benchmark::State& state) {
  PipeClientReply(state, true);
}
BENCHMARK(BM_ZozaSignServedReply)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
