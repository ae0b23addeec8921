// What choosing the configuration costs one message, in process against a directory of 100,000
// people and 10,000 groups in chains nested 5 deep, with the sample's kind of configuration: a
// group configuration (the top group of a chain) with three linked sub-signatures (all
// recipients internal, a recipient external, a recipient in the partners' link group), a rule
// configuration and a DEFAULT.
//
//   BM_GroupMembership/cached:0|1   one ISUSERINGROUP test through five levels, without and with
//                                   the group cache (CacheGroupsAndUsers)
//   BM_LargeGroupMembership/...     the same through a group of 1,000 people that holds Sales Team
//   BM_Choice/cached:0|1            GETCONFIGURATIONDOCUMENTS for a message to 50 recipients (10
//                                   external); uncached: no group or user-configuration cache, so
//                                   every message walks the configurations and the directory
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/bench_check.h"
#include "extmngr/cache_refresh.h"
#include "extmngr/config_collection.h"
#include "extmngr/config_select.h"
#include "extmngr/groups.h"
#include "extmngr/shared_block.h"
#include "extmngr/template_context.h"
#include "platform/base/context.h"
#include "platform/os/shared_memory.h"
#include "platform/os/sync.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "tests/support/databases.h"

namespace zodi {
namespace {
using namespace platform;

constexpr int kPeople = 100000;
constexpr int kChains = 2000;  // 10,000 groups: chains of five, each level a member of the next
constexpr int kRecipients = 50;
constexpr int kExternal = 10;

std::string Person(int i) {
  return "CN=User " + std::to_string(i) + "/OU=Unit" + std::to_string(i % 100) + "/O=Acme";
}
// Level 0 of a chain holds ten people and a unit wildcard; level 4 of chain 0 is "Sales Team".
std::string Group(int chain, int level) {
  if (chain == 0 && level == 4) return "Sales Team";
  return "G" + std::to_string(chain) + "-" + std::to_string(level);
}
const std::string kSender = Person(3);  // in level 0 of chain 0: four levels below Sales Team

void Add(DBHANDLE db, const std::vector<std::pair<std::string, std::vector<std::string>>>& items,
         NOTEID parent = 0, double link = 0, NOTEID* id = nullptr) {
  UniqueNote n;
  bench::Check(NSFNoteCreate(db, n.out()));
  for (const auto& [name, values] : items) {
    if (values.size() == 1) {
      bench::Check(NSFItemSetText(n.get(), name, values[0]));
    } else {
      bench::Check(NSFItemSetTextList(n.get(), name, values));
    }
  }
  if (parent != 0) {
    bench::Check(NSFItemSetNumber(n.get(), "LinkNumber", link));
    bench::Check(NSFNoteMakeResponse(n.get(), parent));
  }
  bench::Check(NSFNoteUpdate(n.get(), 0));
  if (id != nullptr) *id = NSFNoteGetId(n.get());
}

struct World {
  platform::testing::TempDir dir;
  std::string partition = "choicebench" + std::to_string(::getpid());
  UniqueDb zoza;
  NOTEID serverDoc = 0;
  UniqueDb box;
  UniqueNote message;

  World() {
    dir.Write("notes.ini",
              "ServerName=CN=Mail1/O=Acme\nDomain=AcmeDom\nPartitionNumber=" + partition + "\n");
    bench::Check(PlatformInit(dir.path()));
    bench::Check(testing::CreateServerDatabases("CN=Mail1/O=Acme", "AcmeDom"));
    MakeDirectory();
    MakeConfiguration();
    if (!DoAttachProcess()) std::abort();
    bench::Check(NSFDbOpen("mail.box", box.out()));
    bench::Check(NSFNoteCreate(box.get(), message.out()));
    bench::Check(NSFItemSetText(message.get(), "Principal", kSender));
    std::vector<std::string> to;
    for (int i = 0; i < kRecipients - kExternal; ++i) to.push_back(Person(1000 + i) + "@AcmeDom");
    for (int i = 0; i < kExternal - 2; ++i)
      to.push_back("buyer" + std::to_string(i) + "@customer.example");
    to.push_back("sam@partner.example");
    to.push_back("kim@reseller.example");
    bench::Check(NSFItemSetTextList(message.get(), "Recipients", to));
    bench::Check(NSFItemSetTextList(message.get(), "SendTo", to));
    bench::Check(NSFItemSetText(message.get(), "Subject", "Price list"));
  }
  ~World() {
    message.reset();
    box.reset();
    zoza.reset();
    DetachSharedBlock();
    (void)SharedMemoryUnlink(partition + kSharedBlockSuffix);
    PlatformTerm();
  }

  static void MakeDirectory() {
    UniqueDb names;
    bench::Check(NSFDbOpen("names.nsf", names.out()));
    for (int i = 0; i < kPeople; ++i)
      Add(names.get(), {{"Form", {"Person"}},
                        {"FullName", {Person(i)}},
                        {"ShortName", {"u" + std::to_string(i)}}});
    for (int c = 0; c < kChains; ++c) {
      for (int level = 0; level < 5; ++level) {
        std::vector<std::string> members;
        if (level == 0) {
          for (int k = 0; k < 10; ++k) members.push_back(Person((c * 10 + k) % kPeople));
          members.push_back("*/OU=Unit" + std::to_string(c % 100) + "/O=Other");
        } else {
          members.push_back(Group(c, level - 1));
          members.push_back(Person((c * 10 + 5000 + level) % kPeople));
        }
        Add(names.get(),
            {{"Form", {"Group"}}, {"ListName", {Group(c, level)}}, {"Members", members}});
      }
    }
    std::vector<std::string> large;
    for (int i = 0; i < 1000; ++i) large.push_back(Person(50000 + i));
    large.push_back("Sales Team");
    Add(names.get(), {{"Form", {"Group"}}, {"ListName", {"Large"}}, {"Members", large}});
  }

  void MakeConfiguration() {
    bench::Check(NSFDbOpen("zoza.nsf", zoza.out()));
    DBHANDLE db = zoza.get();
    Add(db, {{"Form", {"ServerConfig"}}, {"ServerName", {"*"}}, {"CacheGroupsAndUsers", {"0"}}}, 0,
        0, &serverDoc);
    Add(db, {{"Form", {"Metadata"}},
             {"MetaName", {"OtherDomains"}},
             {"MetaList", {"acme.example", "acme-labs.example"}}});
    Add(db, {{"Form", {"LinkGroup"}},
             {"LinkGroupName", {"Partners"}},
             {"LinkGroupMembers", {"@PARTNER.EXAMPLE", "@RESELLER.EXAMPLE"}}});
    Add(db, {{"Form", {"Rule"}},
             {"RuleName", {"From engineering"}},
             {"RuleDetails", {"@Contains(Principal; \"/OU=Engineering/O=Acme\")"}}});
    NOTEID sales = 0;
    Add(db,
        {{"Form", {"EmailSignature"}},
         {"ConfigName", {"Sales"}},
         {"SignatureType", {"Group"}},
         {"GroupName", {"Sales Team"}},
         {"ConfigurationType", {"2"}},
         {"SortNumber", {"10"}}},
        0, 0, &sales);
    Add(db, {{"Form", {"SubSignature"}}, {"SubSigName", {"Internal note"}}, {"SubSigType", {"2"}}},
        sales, 1);
    Add(db, {{"Form", {"SubSignature"}}, {"SubSigName", {"Disclaimer"}}, {"SubSigType", {"3"}}},
        sales, 2);
    Add(db,
        {{"Form", {"SubSignature"}},
         {"SubSigName", {"Partner footer"}},
         {"SubSigType", {"4"}},
         {"SubSigLinkGroup", {"Partners"}}},
        sales, 3);
    Add(db, {{"Form", {"EmailSignature"}},
             {"ConfigName", {"Engineering"}},
             {"SignatureType", {"Rule"}},
             {"RuleSelection", {"From engineering"}},
             {"ConfigurationType", {"1"}}});
    Add(db, {{"Form", {"EmailSignature"}},
             {"ConfigName", {"DEFAULT"}},
             {"SignatureType", {"Default"}},
             {"ConfigurationType", {"1"}}});
  }
};
std::unique_ptr<World> g_world;

void Setup(const benchmark::State& state) {
  if (g_world == nullptr) g_world = std::make_unique<World>();
  UniqueNote doc;
  bench::Check(NSFNoteOpen(g_world->zoza.get(), g_world->serverDoc, 0, doc.out()));
  bench::Check(NSFItemSetText(doc.get(), "CacheGroupsAndUsers", state.range(0) == 1 ? "1" : "0"));
  bench::Check(NSFNoteUpdate(doc.get(), 0));
  // A new cache generation reads the setting; both result caches start empty.
  InterlockedIncrement(&Block()->cacheNumber);
}

void GroupMembership(benchmark::State& state, const char16_t* group) {
  CacheForMessage in_cache(g_world->message.get());
  if ((Block()->CacheGroupsAndUsers == 1) != (state.range(0) == 1)) {
    state.SkipWithError("the group cache setting was not taken up");
    return;
  }
  int depth = 0;
  if (!ISUSERINGROUP(group, icu::UnicodeString::fromUTF8(kSender), &depth)) {
    state.SkipWithError("the sender is not in the group");
    return;
  }
  for (auto _ : state) {
    depth = 0;
    benchmark::DoNotOptimize(ISUSERINGROUP(group, icu::UnicodeString::fromUTF8(kSender), &depth));
  }
}

void BM_GroupMembership(benchmark::State& state) {
  GroupMembership(state, u"Sales Team");
}
BENCHMARK(BM_GroupMembership)
    ->ArgName("cached")
    ->Arg(0)
    ->Arg(1)
    ->Setup(Setup)
    ->Unit(benchmark::kMicrosecond);

void BM_LargeGroupMembership(benchmark::State& state) {
  GroupMembership(state, u"Large");
}
BENCHMARK(BM_LargeGroupMembership)
    ->ArgName("cached")
    ->Arg(0)
    ->Arg(1)
    ->Setup(Setup)
    ->Unit(benchmark::kMicrosecond);

void BM_Choice(benchmark::State& state) {
  NOTEHANDLE message = g_world->message.get();
  DBHANDLE db = g_world->zoza.get();
  size_t collected = 0;
  for (auto _ : state) {
    CacheForMessage in_cache(message);
    TemplateContext context;  // made per message, as the per-message driver makes it
    ConfigCollection collection;
    collection.templateContext = &context;
    collection.senderName = icu::UnicodeString::fromUTF8(kSender);
    GETCONFIGURATIONDOCUMENTS(db, &collection, message);
    collected = collection.count();
    (void)NSFItemDelete(message, "MAIL_SIG_CONFIGAPPLIED");  // it would grow with every pass
  }
  // Sales itself, the disclaimer (10 external) and the partner footer; not the internal note.
  if (collected != 3) state.SkipWithError("the message did not get Sales and two sub-signatures");
}
BENCHMARK(BM_Choice)->ArgName("cached")->Arg(0)->Arg(1)->Setup(Setup)->Unit(
    benchmark::kMicrosecond);

}  // namespace
}  // namespace zodi

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  zodi::g_world.reset();
  benchmark::Shutdown();
  return 0;
}
