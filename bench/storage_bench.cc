// Storage figures that the mail path waits for: note updates and reads in a database of
// 100,000 notes, item lookup in a large note, a note of many distinct items built and read by
// name (1k, 10k, 70k: a message with that many X- fields), and attachment-sized object I/O.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_check.h"
#include "platform/base/context.h"
#include "platform/storage/nsf.h"

namespace platform {
namespace {

constexpr int kNotes = 100000;

// One database of 100,000 20-item notes, made once per process in a temporary data directory.
struct Fixture {
  std::filesystem::path dir;
  UniqueDb db;
  std::vector<NOTEID> ids;
  NOTEID big = 0;

  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zoza-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    bench::Check(PlatformInit(dir));
    bench::Check(NSFDbCreate("bench.nsf"));
    bench::Check(NSFDbOpen("bench.nsf", db.out()));
    ids.reserve(kNotes);
    for (int i = 0; i < kNotes; ++i) {
      UniqueNote n;
      bench::Check(NSFNoteCreate(db.get(), n.out()));
      Fill(n.get(), 20, i);
      bench::Check(NSFNoteUpdate(n.get(), 0));
      ids.push_back(NSFNoteGetId(n.get()));
    }
    UniqueNote n;
    bench::Check(NSFNoteCreate(db.get(), n.out()));
    Fill(n.get(), 200, 0);
    bench::Check(NSFNoteUpdate(n.get(), 0));
    big = NSFNoteGetId(n.get());
  }
  ~Fixture() {
    db.reset();
    PlatformTerm();
    std::filesystem::remove_all(dir);
  }
  static void Fill(NOTEHANDLE n, int items, int seed) {
    for (int j = 0; j < items; ++j) {
      bench::Check(
          NSFItemSetText(n, "Item" + std::to_string(j),
                         "value " + std::to_string(seed) + " of item " + std::to_string(j)));
    }
  }
};

Fixture& F() {
  static Fixture* f = new Fixture();
  return *f;
}

void BM_NoteUpdate20Items(benchmark::State& state) {
  Fixture& f = F();
  size_t i = 0;
  for (auto _ : state) {
    UniqueNote n;
    bench::Check(NSFNoteOpen(f.db.get(), f.ids[i++ % f.ids.size()], 0, n.out()));
    bench::Check(NSFItemSetText(n.get(), "Item3", "changed " + std::to_string(i)));
    if (NSFNoteUpdate(n.get(), 0) != NOERROR) state.SkipWithError("update failed");
  }
}
BENCHMARK(BM_NoteUpdate20Items);

void BM_NoteCreate20Items(benchmark::State& state) {
  Fixture& f = F();
  int i = 0;
  for (auto _ : state) {
    UniqueNote n;
    bench::Check(NSFNoteCreate(f.db.get(), n.out()));
    Fixture::Fill(n.get(), 20, i++);
    if (NSFNoteUpdate(n.get(), 0) != NOERROR) state.SkipWithError("update failed");
  }
}
BENCHMARK(BM_NoteCreate20Items);

void BM_OpenRead20ItemsClose(benchmark::State& state) {
  Fixture& f = F();
  size_t i = 0;
  char buf[256];
  for (auto _ : state) {
    UniqueNote n;
    bench::Check(NSFNoteOpen(f.db.get(), f.ids[(i++ * 7919) % f.ids.size()], 0, n.out()));
    for (int j = 0; j < 20; ++j) {
      benchmark::DoNotOptimize(
          NSFItemGetText(n.get(), "Item" + std::to_string(j), buf, sizeof buf));
    }
  }
}
BENCHMARK(BM_OpenRead20ItemsClose);

// The same reads by threads that each open a handle of their own, as a server's threads do: the
// process's handles of one file take turns on one connection, where each once read in parallel on
// its own.
void BM_OpenRead20ItemsCloseOnThreads(benchmark::State& state) {
  Fixture& f = F();
  UniqueDb db;
  bench::Check(NSFDbOpen("bench.nsf", db.out()));
  size_t i = static_cast<size_t>(state.thread_index()) * 1000;
  char buf[256];
  for (auto _ : state) {
    UniqueNote n;
    bench::Check(NSFNoteOpen(db.get(), f.ids[(i++ * 7919) % f.ids.size()], 0, n.out()));
    for (int j = 0; j < 20; ++j) {
      benchmark::DoNotOptimize(
          NSFItemGetText(n.get(), "Item" + std::to_string(j), buf, sizeof buf));
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenRead20ItemsCloseOnThreads)->Threads(1)->Threads(8)->UseRealTime();

void BM_ItemLookupIn200ItemNote(benchmark::State& state) {
  Fixture& f = F();
  UniqueNote n;
  bench::Check(NSFNoteOpen(f.db.get(), f.big, 0, n.out()));
  int j = 0;
  std::string names[200];
  for (int k = 0; k < 200; ++k) names[k] = "item" + std::to_string(k);  // case-insensitive lookup
  for (auto _ : state) {
    WORD type = 0;
    benchmark::DoNotOptimize(NSFItemInfo(n.get(), names[j++ % 200], nullptr, &type, nullptr));
  }
}
BENCHMARK(BM_ItemLookupIn200ItemNote);

// Setting each item replaces any item of its name, so it looks the name up first, as reading does.
void BM_NoteOfDistinctItemsSetAndRead(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::vector<std::string> names;
  for (int64_t i = 0; i < n; ++i) names.push_back("X_Header_" + std::to_string(i));
  std::string tmpl = (std::filesystem::temp_directory_path() / "zoza-bench-XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(tmpl.data());
  bench::Check(PlatformInit(dir));
  bench::Check(NSFDbCreate("items.nsf", true));
  UniqueDb db;
  bench::Check(NSFDbOpen("items.nsf", db.out()));
  for (auto _ : state) {
    UniqueNote note;
    bench::Check(NSFNoteCreate(db.get(), note.out()));
    for (const std::string& name : names) bench::Check(NSFItemSetText(note.get(), name, "value"));
    for (const std::string& name : names) {
      if (NSFItemInfo(note.get(), name, nullptr, nullptr, nullptr) != NOERROR)
        state.SkipWithError("item missing");
    }
  }
  db.reset();
  PlatformTerm();
  std::filesystem::remove_all(dir);
  state.SetComplexityN(n);
}
BENCHMARK(BM_NoteOfDistinctItemsSetAndRead)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(70000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

void BM_Object1MBWriteRead(benchmark::State& state) {
  Fixture& f = F();
  std::vector<BYTE> data(1 << 20, 0x5A), back;
  for (auto _ : state) {
    DWORD id = 0;
    bench::Check(NSFDbAllocObject(f.db.get(), static_cast<DWORD>(data.size()), 0, &id));
    bench::Check(NSFDbWriteObject(f.db.get(), id, data, 0));
    bench::Check(NSFDbReadObject(f.db.get(), id, 0, static_cast<DWORD>(data.size()), &back));
    bench::Check(NSFDbFreeObject(f.db.get(), id));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 *
                          static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Object1MBWriteRead);

}  // namespace
}  // namespace platform

BENCHMARK_MAIN();
