// Bulk imports as an administrator runs them: a directory of people and groups from LDIF, and a
// configuration of many documents from YAML, each into a fresh data directory. Sizes are the
// benchmark's argument: zoza directory import of 100,000 people and 10,000 groups is
// BM_DirectoryImport/100000.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_check.h"
#include "platform/base/context.h"
#include "platform/base/secret.h"
#include "platform/base/settings.h"
#include "platform/storage/nsf.h"
#include "tools/admin/config_read.h"
#include "tools/admin/config_store.h"
#include "tools/admin/datadir.h"
#include "tools/admin/directory.h"
#include "tools/admin/ldif.h"

namespace {

using namespace platform;
using namespace zoza::admin;
namespace fs = std::filesystem;

// Each Dir is a fresh data directory, named with the process id. remove_all first clears whatever
// a run that ended early left behind. A key and the server name are set as environment variables
// before the databases are created.
struct Dir {
  Dir() {
    path = fs::temp_directory_path() / ("zoza-bench-" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
    bench::Check(PlatformInit(path));
    std::string key;
    bench::Check(SECGenerateKey(&key));
    bench::Check(OSSetEnvironmentVariable(kSecretKeyVariable, key));
    bench::Check(OSSetEnvironmentVariable("ServerName", "CN=Mail1/O=Acme"));
    Diagnostics diags;
    CreateDatabases(DataDirOptions(), &diags);
  }
  ~Dir() {
    // The platform is ended before its directory is removed.
    PlatformTerm();
    fs::remove_all(path);
  }
  fs::path path;
};

// People in 10 units, and one group per ten people holding them plus the previous group (nested).
std::string MakeLdif(int people) {
  // Example for 20 people: users 0 to 19 fall in Unit0 to Unit9 by i % 10. Groups 0 and 1 are
  // made, and group 1 holds users 10 to 19 plus group 0. That makes 22 entries, the count checked
  // after the import.
  std::string out = "version: 1\n";
  for (int i = 0; i < people; ++i) {
    std::string n = std::to_string(i);
    out += "\ndn: cn=User " + n + ",ou=Unit" + std::to_string(i % 10) +
           ",o=Acme\nobjectClass: inetOrgPerson\ncn: User " + n + "\nsn: User\ngivenName: U" + n +
           "\nuid: u" + n + "\nmail: u" + n +
           "@acme.example\nmailServer: CN=Mail1/O=Acme\n"
           "mailFile: mail/u" +
           n + "\n";
  }
  // Integer division means the last people % 10 people belong to no group.
  for (int g = 0; g < people / 10; ++g) {
    out += "\ndn: cn=Group " + std::to_string(g) + ",ou=Groups,o=Acme\nobjectClass: groupOfNames\n";
    for (int k = 0; k < 10; ++k) {
      int i = g * 10 + k;
      out += "member: cn=User " + std::to_string(i) + ",ou=Unit" + std::to_string(i % 10) +
             ",o=Acme\n";
    }
    if (g > 0) out += "member: cn=Group " + std::to_string(g - 1) + ",ou=Groups,o=Acme\n";
  }
  return out;
}

void BM_DirectoryImport(benchmark::State& state) {
  const int people = static_cast<int>(state.range(0));
  const std::string ldif = MakeLdif(people);
  for (auto _ : state) {
    // Making the data directory is not timed. Only parsing and importing are.
    state.PauseTiming();
    {
      Dir dir;
      state.ResumeTiming();
      std::vector<LdifEntry> entries;
      Diagnostics diags;
      ParseLdif(ldif, "bench.ldif", &entries, &diags);
      UniqueDb names;
      bench::Check(NSFDbOpen("names.nsf", names.out()));
      DirectoryStats stats;
      STATUS st = ImportDirectory(names.get(), entries, "bench.ldif", "CN=Mail1/O=Acme", {}, &stats,
                                  &diags);
      // Every person and every group must be created: 100,000 people give 110,000 entries.
      if (st != NOERROR || stats.created != static_cast<size_t>(people + people / 10))
        state.SkipWithError("import failed");
      // Timing pauses before the block ends, so the Dir destructor (PlatformTerm and removal) is
      // not timed.
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.counters["entries"] = people + people / 10;
}
// Each size runs once and is reported in seconds.
BENCHMARK(BM_DirectoryImport)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

// Configurations with a plain signature file, each with a sub-signature; plus rules and
// commands: `docs` documents in all.
void BM_ConfigImport(benchmark::State& state) {
  // Each configuration brings three documents: the configuration, its sub-signature and a rule.
  // Commands fill the rest. For 1000 documents: 250 configurations, 750 documents, then 250
  // commands.
  const int docs = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    {
      Dir dir;
      fs::create_directories(dir.path / "in");
      // The YAML names these two files as the signatures of every configuration and sub-signature.
      std::ofstream(dir.path / "in/sig.txt") << "--\n(!username!)\n";
      std::ofstream(dir.path / "in/sig.html") << "<p>--<br>(!username!)</p>\n";
      std::string yaml = "version: 1\nconfigurations:\n";
      int configs = docs / 4;
      for (int i = 0; i < configs; ++i) {
        std::string n = std::to_string(i);
        yaml += "  - ConfigName: C" + n + "\n    SignatureType: Group\n    GroupName: G" + n +
                "\n    SortNumber: " + n +
                "\n    EmailSigMimeCopy: sig.html\n    EmailSigMimePlain: sig.txt\n"
                "    subSignatures:\n      - {SubSigName: S" +
                n + ", LinkNumber: 1, SubSigType: \"3\", EmailSigMimePlain: sig.txt}\n";
      }
      yaml += "rules:\n";
      for (int i = 0; i < configs; ++i)
        yaml += "  - {RuleName: R" + std::to_string(i) + ", RuleDetails: '@True'}\n";
      yaml += "commands:\n";
      // docs - 3 * configs is the number of commands. It is between 0 and 3, plus the remainder of
      // docs / 4 times 3, so the total is exactly docs.
      for (int i = 0; i < docs - 3 * configs; ++i)
        yaml += "  - {Key: K" + std::to_string(i) + ", Command: text}\n";
      std::ofstream(dir.path / "in/c.yaml") << yaml;
      state.ResumeTiming();
      auto start = std::chrono::steady_clock::now();
      ConfigModel model;
      Diagnostics diags;
      STATUS st = ReadConfigFile((dir.path / "in/c.yaml").string(), ReadOptions(), &model, &diags);
      auto read = std::chrono::steady_clock::now();
      UniqueDb db;
      bench::Check(NSFDbOpen("zoza.nsf", db.out()));
      ImportStats stats;
      // The import runs only when the file was read without error. Otherwise write_s measures
      // almost nothing and the check below skips the run.
      if (st == NOERROR) st = ImportConfig(db.get(), model, ImportOptions(), &stats, &diags);
      // Where the time goes: reading and checking the file, writing the documents.
      state.counters["read_s"] = std::chrono::duration<double>(read - start).count();
      state.counters["write_s"] =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - read).count();
      // The created count must equal docs, which holds only if every configuration, sub-signature,
      // rule and command became a document.
      if (st != NOERROR || stats.created != static_cast<size_t>(docs))
        state.SkipWithError("import failed");
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.counters["documents"] = docs;
}
BENCHMARK(BM_ConfigImport)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
