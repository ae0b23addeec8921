// What the user lookup view costs and saves, in process against a directory of 10,000 people and a
// real slapd on the loopback holding an entry for each of them. Five cacheable commands, each an
// `!ldap` on one configuration whose filter takes the user's short name from the directory:
//
//   BM_BuildUserView/0         the first build: 10,000 documents written (one iteration: the
//                              build is the measurement); counter users_per_second
//   BM_BuildUserView/1         the same build again when nothing changed: nothing written
//   BM_PopulateLookupCache     what a message of a user with a document pays to load it
//   BM_FiveLdapCommands/0      one message's HTML and plain signature with the five commands,
//                              run for the message (one bind: counter binds)
//   BM_FiveLdapCommands/1      the same message answered from the user lookup view (no bind)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/attached_world.h"
#include "bench/bench_check.h"
#include "bench/ldap_directory.h"
#include "extmngr/cache_refresh.h"
#include "extmngr/shared_block.h"
#include "extmngr/template_context.h"
#include "extmngr/user_view.h"
#include "parser/parser.h"
#include "platform/base/context.h"
#include "platform/base/secret.h"
#include "platform/base/settings.h"
#include "platform/os/shared_memory.h"
#include "platform/storage/nsf.h"
#include "platform/testing/slapd.h"
#include "platform/testing/temp_dir.h"
#include "tests/support/databases.h"

namespace zodi {
namespace {
using namespace platform;

// Both the LDIF and names.nsf hold this many people; BM_BuildUserView treats a build as complete
// only when exactly this many UserCheckLog documents exist.
constexpr int kUsers = 10000;
constexpr char kPassword[] = "bench-reader-pw";
// Matches the FullName of person 4242 in names.nsf, so the inner namelookup yields short name
// u4242, and the LDAP filter then finds uid=u4242; the expected signature in BM_FiveLdapCommands
// relies on this.
constexpr char kSender[] = "CN=User 4242/O=Acme";
// Five placeholders, one for each Command document key (Cn, Title, Phone, Mobile, Mail) added in
// World.
constexpr char16_t kSignature[] =
    u"<p>(!Cn!)<br>(!Title!)<br>(!Phone!)<br>(!Mobile!)<br>(!Mail!)</p>";

// Builds a nested command: the inner namelookup turns the current user name into its ShortName
// from $Users, and that becomes the uid filter of the ldap lookup on configuration corp. A
// non-empty list adds a list attribute; for example, Phone passes " | " so its two values join as
// "+1 555 4242 | +1 556 4242".
std::string LdapCommand(const std::string& attribute, const std::string& list = "") {
  return "(!ldap config=\"corp\" ldapattrib=\"" + attribute +
         "\" key=\"(uid=(!namelookup view=\"$Users\" key=\"(!username!)\" "
         "field=\"ShortName\"!))\"" +
         (list.empty() ? "" : " list=\"" + list + "\"") + "!)";
}

// Creates and saves one note holding the given text items; any failing call stops the run through
// bench::Check.
void Add(DBHANDLE db, const std::vector<std::pair<std::string, std::string>>& items) {
  UniqueNote n;
  bench::Check(NSFNoteCreate(db, n.out()));
  for (const auto& [name, value] : items) bench::Check(NSFItemSetText(n.get(), name, value));
  bench::Check(NSFNoteUpdate(n.get(), 0));
}

// Built once by Setup and shared by every benchmark. slapd serves the generated directory for the
// world's lifetime, zoza holds the configuration and command documents, and message is the note
// that the signature is expanded for.
struct World : bench::AttachedWorld {
  platform::testing::Slapd slapd;
  UniqueDb zoza;
  UniqueDb box;
  UniqueNote message;

  World() : AttachedWorld("userviewbench") {
    // Each entry carries two telephoneNumber values, which is why the Phone command gets a list
    // separator.
    std::string ldif;
    for (int i = 0; i < kUsers; ++i) {
      const std::string n = std::to_string(i);
      ldif += "dn: uid=u" + n + ",dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: u" + n +
              "\ncn: User " + n + "\nsn: User\ntitle: Engineer " + n +
              "\ntelephoneNumber: +1 555 " + n + "\ntelephoneNumber: +1 556 " + n +
              "\nmobile: +1 557 " + n + "\nmail: u" + n + "@acme.example\n\n";
    }
    bench::Check(NSFDbOpen("zoza.nsf", zoza.out()));
    DBHANDLE db = zoza.get();
    Add(db, {{"Form", "ServerConfig"}, {"ServerName", "CN=Mail1/O=Acme"}});
    Add(db, {{"Form", "EmailSignature"},
             {"ConfigName", "DEFAULT"},
             {"SignatureType", "Default"},
             {"SignatureName", "Default"}});
    // Started only after the server and signature configuration documents exist, and before the
    // commands that name config corp are added.
    bench::StartLdapDirectory(&slapd, ldif, kPassword, db);
    for (const auto& [name, command] : std::vector<std::pair<std::string, std::string>>{
             {"Cn", LdapCommand("cn")},
             {"Title", LdapCommand("title")},
             {"Phone", LdapCommand("telephoneNumber", " | ")},
             {"Mobile", LdapCommand("mobile")},
             {"Mail", LdapCommand("mail")}}) {
      // Each command is stored under its placeholder key with ExcludeCacheUser set to "0".
      Add(db,
          {{"Form", "Command"}, {"Key", name}, {"Command", command}, {"ExcludeCacheUser", "0"}});
    }
    {
      UniqueDb names;
      bench::Check(NSFDbOpen("names.nsf", names.out()));
      // All 10,000 person notes are written inside one transaction and committed once.
      bench::Check(NSFDbTransactionBegin(names.get()));
      for (int i = 0; i < kUsers; ++i) {
        const std::string n = std::to_string(i);
        UniqueNote person;
        bench::Check(NSFNoteCreate(names.get(), person.out()));
        bench::Check(NSFItemSetText(person.get(), "Form", "Person"));
        bench::Check(NSFItemSetText(person.get(), "FullName", "CN=User " + n + "/O=Acme"));
        bench::Check(NSFItemSetText(person.get(), "ShortName", "u" + n));
        bench::Check(NSFItemSetText(person.get(), "InternetAddress", "u" + n + "@acme.example"));
        bench::Check(NSFNoteUpdate(person.get(), 0));
      }
      bench::Check(NSFDbTransactionCommit(names.get()));
    }
    // The message gets Principal and From set to the sender; FINDCOMMAND later receives this note.
    bench::Check(NSFDbOpen("mail.box", box.out()));
    bench::Check(NSFNoteCreate(box.get(), message.out()));
    bench::Check(NSFItemSetText(message.get(), "Principal", kSender));
    bench::Check(NSFItemSetText(message.get(), "From", kSender));
    Attach();
  }
  // Releases the note before its database. The base world is destroyed only after this body and
  // all members, so these handles are closed first.
  ~World() {
    message.reset();
    box.reset();
    zoza.reset();
  }

  // Opens every document in zoza.nsf and counts those whose Form is UserCheckLog. The cost grows
  // with the database, so it is only called outside the timed loop.
  int UserDocuments() {
    std::vector<NOTEID> ids;
    bench::Check(NSFDbGetNoteIds(zoza.get(), NOTE_CLASS_DOCUMENT, &ids));
    int n = 0;
    for (NOTEID id : ids) {
      UniqueNote note;
      bench::Check(NSFNoteOpen(zoza.get(), id, 0, note.out()));
      if (NSFItemGetTextString(note.get(), "Form") == "UserCheckLog") ++n;
    }
    return n;
  }
};
// Created lazily by Setup and handed to RunBenchmarks in main.
std::unique_ptr<World> g_world;

// Runs before each benchmark; the null check means the first benchmark builds the world and later
// ones reuse it.
void Setup(const benchmark::State&) {
  if (g_world == nullptr) g_world = std::make_unique<World>();
}

void BM_BuildUserView(benchmark::State& state) {
  // /1 depends on /0 having run in this process and left kUsers documents behind.
  if (state.range(0) == 1 && g_world->UserDocuments() != kUsers) {
    state.SkipWithError("run /0 first: there is nothing to rebuild");
    return;
  }
  BYTE result = 0;
  // Iterations(1) makes this loop run once; a result of 1 is taken as success below.
  for (auto _ : state) result = BuildUserViewInternal("", 0);
  if (result != 1 || g_world->UserDocuments() != kUsers) {
    state.SkipWithError("the build did not write a document for every user");
    return;
  }
  state.SetItemsProcessed(state.iterations() * kUsers);
  // For example, a build of 10,000 users that takes 2 s reports 5,000 users per second.
  state.counters["users_per_second"] = benchmark::Counter(
      static_cast<double>(kUsers) * state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel(state.range(0) == 0 ? "first build" : "rebuild, nothing changed");
}
BENCHMARK(BM_BuildUserView)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Setup(Setup)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_PopulateLookupCache(benchmark::State& state) {
  // Kept alive across all iterations instead of being rebuilt per iteration.
  CacheForMessage in_cache(NULLHANDLE);  // as the message holds it
  size_t loaded = 0;
  for (auto _ : state) {
    TemplateContext context;
    // A fresh context each iteration, so every iteration pays the full load; five lookups are
    // expected, one per command.
    PopulateLookupCache(g_world->zoza.get(), kSender, &context);
    loaded = context.lookups.count();
  }
  if (loaded != 5) state.SkipWithError("the sender's five results were not loaded");
}
BENCHMARK(BM_PopulateLookupCache)->Setup(Setup)->Unit(benchmark::kMicrosecond);

// Both bodies of one message; range(0) = 1 loads the sender's stored results first.
void BM_FiveLdapCommands(benchmark::State& state) {
  const bool view = state.range(0) == 1;
  CacheForMessage in_cache(NULLHANDLE);
  // Expands the same template twice, as HTML and as plain text, against the message and the
  // context's LDAP connection. Only the HTML result is returned.
  const auto sign = [&](TemplateContext* context) {
    if (view) PopulateLookupCache(g_world->zoza.get(), kSender, context);
    icu::UnicodeString html(kSignature), plain(kSignature);
    parser::FINDCOMMAND(context, g_world->message.get(), html, parser::TextFormat::kHtml, nullptr,
                        context->ldap);
    parser::FINDCOMMAND(context, g_world->message.get(), plain, parser::TextFormat::kPlain, nullptr,
                        context->ldap);
    return html;
  };
  TemplateContext first;
  std::string html;
  // This expansion runs once before timing to check the output; a wrong result stops the benchmark
  // before it is measured.
  sign(&first).toUTF8String(html);
  if (html !=
      "<p>User 4242<br>Engineer 4242<br>+1 555 4242 | +1 556 4242<br>+1 557 4242<br>"
      "u4242@acme.example</p>") {
    state.SkipWithError(("the signature expanded to " + html).c_str());
    return;
  }
  int binds = 0;
  for (auto _ : state) {
    TemplateContext context;
    benchmark::DoNotOptimize(sign(&context));
    // Overwritten each iteration, so the counter shows the binds of a single message.
    binds = context.ldap->binds();
  }
  state.counters["binds"] = binds;
  state.SetLabel(view ? "answered from the user lookup view" : "run for the message");
}
BENCHMARK(BM_FiveLdapCommands)->Arg(0)->Arg(1)->Setup(Setup)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zodi

int main(int argc, char** argv) {
  return bench::RunBenchmarks(argc, argv, zodi::g_world);
}
