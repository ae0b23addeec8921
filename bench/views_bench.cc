// Views and the directory at the sizes of a large organisation: key lookups and full reads of a
// 100,000-document view, the cost a note update pays for 25 views, and name lookups and names
// lists in a directory of 100,000 people and 10,000 groups nested 5 deep.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_check.h"
#include "platform/base/context.h"
#include "platform/names/directory.h"
#include "platform/storage/nsf.h"
#include "platform/view/nif.h"

namespace platform {
namespace {

constexpr int kDocs = 100000;
constexpr int kPeople = 100000;
constexpr int kGroups = 10000;

// Saves a view note with a title, a selection formula and a single column formula, given as a
// one-element list.
void MakeView(DBHANDLE db, const std::string& title, const std::string& selection, const std::string& key) {
  UniqueNote v;
  bench::Check(NSFNoteCreate(db, v.out()));
  NSFNoteSetClass(v.get(), NOTE_CLASS_VIEW);
  bench::Check(NSFItemSetText(v.get(), "$TITLE", title));
  bench::Check(NSFItemSetText(v.get(), "$Formula", selection));
  bench::Check(NSFItemSetTextList(v.get(), "$ColumnFormulas", {key}));
  bench::Check(NSFNoteUpdate(v.get(), 0));
}

// Built once by F(); the two DBHANDLEs and the collection stay open for the rest of the process.
struct Fixture {
  std::filesystem::path dir;
  DBHANDLE docs = NULLHANDLE;     // one view of 100,000 documents
  DBHANDLE views25 = NULLHANDLE;  // 25 views, updates measured
  // Collection of the ByKey view in docs.nsf, used by the key-lookup and full-read benchmarks.
  HCOLLECTION coll = nullptr;

  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zoza-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    bench::Check(PlatformInit(dir));
    bench::Check(NSFDbCreate("docs.nsf"));
    bench::Check(NSFDbOpen("docs.nsf", &docs));
    MakeView(docs, "ByKey", "SELECT Form = \"Doc\"", "Key");
    for (int i = 0; i < kDocs; ++i) {
      UniqueNote n;
      bench::Check(NSFNoteCreate(docs, n.out()));
      bench::Check(NSFItemSetText(n.get(), "Form", "Doc"));
      bench::Check(NSFItemSetText(n.get(), "Key", "key" + std::to_string(i)));
      bench::Check(NSFNoteUpdate(n.get(), 0));
    }
    NOTEID vid = 0;
    bench::Check(NIFFindView(docs, "ByKey", &vid));
    bench::Check(NIFOpenCollection(docs, vid, &coll));

    bench::Check(NSFDbCreate("views25.nsf"));
    bench::Check(NSFDbOpen("views25.nsf", &views25));
    // Five forms (F0 to F4) and three key items (Name0 to Name2) spread over 25 views, so each
    // form is selected by five views. For example, v=7 gives form F2 and key Name1.
    for (int v = 0; v < 25; ++v) {
      MakeView(views25, "View" + std::to_string(v), "SELECT Form = \"F" + std::to_string(v % 5) + "\"",
               "Name" + std::to_string(v % 3));
    }

    // The directory: people in 100 units; 10,000 groups in chains of five (each group is a member
    // of the next), the first of each chain holding 10 people and a unit wildcard.
    bench::Check(NSFDbCreate("names.nsf"));
    UniqueDb names;
    bench::Check(NSFDbOpen("names.nsf", names.out()));
    MakeView(names.get(), "($Users)", "SELECT Form = \"Person\"", "FullName : @Name([Abbreviate]; FullName) : ShortName");
    MakeView(names.get(), "($VIMGroups)", "SELECT Form = \"Group\"", "ListName");
    MakeView(names.get(), "($GroupsByMember)", "SELECT Form = \"Group\"", "@Name([Canonicalize]; Members)");
    for (int i = 0; i < kPeople; ++i) {
      UniqueNote n;
      bench::Check(NSFNoteCreate(names.get(), n.out()));
      bench::Check(NSFItemSetText(n.get(), "Form", "Person"));
      bench::Check(NSFItemSetTextList(n.get(), "FullName", {Person(i)}));
      bench::Check(NSFItemSetText(n.get(), "ShortName", "u" + std::to_string(i)));
      bench::Check(NSFNoteUpdate(n.get(), 0));
    }
    for (int g = 0; g < kGroups; ++g) {
      UniqueNote n;
      bench::Check(NSFNoteCreate(names.get(), n.out()));
      bench::Check(NSFItemSetText(n.get(), "Form", "Group"));
      bench::Check(NSFItemSetText(n.get(), "ListName", "G" + std::to_string(g)));
      std::vector<std::string> members;
      if (g % 5 == 0) {
        // For example, g=5 gives users 10 to 19. With 2,000 chain heads, users 0 to 19,999 are
        // named directly.
        for (int k = 0; k < 10; ++k) members.push_back(Person((g / 5 * 10 + k) % kPeople));
        members.push_back("*/OU=Unit" + std::to_string(g % 100) + "/O=Acme");
      } else {
        members.push_back("G" + std::to_string(g - 1));
      }
      bench::Check(NSFItemSetTextList(n.get(), "Members", members));
      bench::Check(NSFNoteUpdate(n.get(), 0));
    }
  }
  // The unit is i%100; for example, 4242 gives "CN=User 4242/OU=Unit42/O=Acme".
  static std::string Person(int i) {
    return "CN=User " + std::to_string(i) + "/OU=Unit" + std::to_string(i % 100) + "/O=Acme";
  }
};

Fixture& F() {
  // Constructed on the first call and never destroyed.
  static Fixture* f = new Fixture();
  return *f;
}

void BM_ViewKeyLookup100k(benchmark::State& state) {
  Fixture& f = F();
  int i = 0;
  for (auto _ : state) {
    COLLECTIONPOSITION pos;
    DWORD n = 0;
    // Upper-case keys against stored lower-case ones make the case-insensitive find necessary. The
    // 7919 stride spreads the lookups; for example, i=13 gives KEY2947.
    std::string key = "KEY" + std::to_string((i++ * 7919) % kDocs);
    if (NIFFindByName(f.coll, key, FIND_CASE_INSENSITIVE, &pos, &n) != NOERROR) state.SkipWithError("not found");
    std::vector<ViewEntry> e;
    WORD signal = 0;
    // Reads only the n matching entries that start at the position the find returned, asking for
    // note IDs alone.
    bench::Check(NIFReadEntries(f.coll, &pos, n, READ_MASK_NOTEID, &e, &signal));
  }
}
BENCHMARK(BM_ViewKeyLookup100k);

void BM_ViewFullRead100k(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    COLLECTIONPOSITION pos;
    WORD signal = SIGNAL_MORE_TO_DO;
    size_t total = 0;
    // Reads in chunks until SIGNAL_MORE_TO_DO clears; the break on an empty chunk ends the loop if
    // the signal stays set.
    while (signal & SIGNAL_MORE_TO_DO) {
      std::vector<ViewEntry> e;
      bench::Check(NIFReadEntries(f.coll, &pos, kNifMaxEntries,
                                  READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES, &e, &signal));
      total += e.size();
      if (e.empty()) break;
    }
    if (total != static_cast<size_t>(kDocs)) state.SkipWithError("short read");
  }
}
BENCHMARK(BM_ViewFullRead100k)->Unit(benchmark::kMillisecond);

void BM_NoteUpdateWith25Views(benchmark::State& state) {
  Fixture& f = F();
  int i = 0;
  for (auto _ : state) {
    UniqueNote n;
    bench::Check(NSFNoteCreate(f.views25, n.out()));
    // Form F(i%5) makes five of the 25 views select each new note.
    bench::Check(NSFItemSetText(n.get(), "Form", "F" + std::to_string(i % 5)));
    for (int k = 0; k < 3; ++k)
      bench::Check(NSFItemSetText(n.get(), "Name" + std::to_string(k), "n" + std::to_string(i)));
    ++i;
    bench::Check(NSFNoteUpdate(n.get(), 0));
  }
}
BENCHMARK(BM_NoteUpdateWith25Views);

void BM_DirectoryNameLookup(benchmark::State& state) {
  // Called only so that the directory exists before the first lookup.
  F();
  const std::string spaces[] = {"($Users)"};
  const std::string items[] = {"FullName", "ShortName"};
  int i = 0;
  for (auto _ : state) {
    // For example, i=1 looks up "u7919".
    const std::string names[] = {"u" + std::to_string((i++ * 7919) % kPeople)};
    NAMES_LOOKUP r;
    bench::Check(NAMELookup2("", 0, spaces, names, items, &r));
    if (r.sets[0].matches.empty()) state.SkipWithError("not found");
  }
}
BENCHMARK(BM_DirectoryNameLookup);

void BM_DirectoryNamesList(benchmark::State& state) {
  F();
  int i = 0;
  size_t entries = 0;
  for (auto _ : state) {
    std::vector<std::string> list;
    // The stride of 31 varies the person and the unit; for example, i=1 gives CN=User
    // 31/OU=Unit31/O=Acme.
    bench::Check(NAMECreateNamesList(Fixture::Person((i++ * 31) % kPeople), &list));
    entries = list.size();
  }
  // Taken from the last iteration only.
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_DirectoryNamesList);

}  // namespace
}  // namespace platform

BENCHMARK_MAIN();
