// What `!ldap` costs a message: a signature with five `!ldap` commands against one configuration
// (name, title, two phone numbers, mail) expanded for the HTML and the plain body of one message,
// in process against a real slapd on the loopback. With the message's template context the five
// commands share one connection and one bind, and the plain body takes the HTML body's results
// from the message's cache; without it every command opens, binds and searches on its own.
// The counter "binds" is the binds one message made with its context.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_check.h"
#include "bench/ldap_directory.h"
#include "bench/message_world.h"
#include "extmngr/template_context.h"
#include "parser/ldap_lookup.h"
#include "parser/parser.h"
#include "platform/base/context.h"
#include "platform/base/secret.h"
#include "platform/base/settings.h"
#include "platform/storage/nsf.h"
#include "platform/testing/slapd.h"
#include "platform/testing/temp_dir.h"
#include "tests/support/databases.h"

namespace parser {
namespace {
using namespace platform;

constexpr char kPassword[] = "bench-reader-pw";

constexpr char16_t kSignature[] =
    u"<p><b>(!ldap config=\"corp\" ldapattrib=\"cn\" key=\"(mail=(!field name=\"From\"!))\"!)"
    u"</b>(!crlf!)(!ldap config=\"corp\" ldapattrib=\"title\" key=\"(uid=jdoe)\"!)(!crlf!)"
    u"(!ldap config=\"corp\" ldapattrib=\"telephoneNumber\" key=\"(uid=jdoe)\" list=\" | \"!)"
    u"(!crlf!)(!ldap config=\"corp\" ldapattrib=\"mobile\" key=\"(uid=jdoe)\"!)(!crlf!)"
    u"(!ldap config=\"corp\" ldapattrib=\"mail\" key=\"(uid=jdoe)\"!)</p>";

struct World : bench::MessageWorld {
  platform::testing::Slapd slapd;
};
std::unique_ptr<World> g_world;

void Setup(const benchmark::State&) {
  g_world = std::make_unique<World>();
  g_world->Open();
  UniqueDb zoza;
  bench::Check(NSFDbOpen("zoza.nsf", zoza.out()));
  bench::StartLdapDirectory(&g_world->slapd,
                            "dn: uid=jdoe,dc=example,dc=com\n"
                            "objectClass: inetOrgPerson\n"
                            "uid: jdoe\n"
                            "cn: Jane Doe\n"
                            "sn: Doe\n"
                            "title: Head of Sales\n"
                            "mail: jane.doe@acme.example\n"
                            "telephoneNumber: +1 555 0100\n"
                            "telephoneNumber: +1 555 0199\n"
                            "mobile: +1 555 0142\n",
                            kPassword, zoza.get());
  bench::Check(NSFItemSetText(g_world->message.get(), "From", "jane.doe@acme.example"));
}

void Teardown(const benchmark::State&) {
  g_world->Close();
  g_world.reset();
}

// One message: the HTML and the plain signature; range(0) = 1 with the message's template
// context (its LDAP connections and result cache), 0 without.
void BM_FiveLdapCommandsForOneMessage(benchmark::State& state) {
  const bool shared = state.range(0) == 1;
  icu::UnicodeString check(kSignature);
  FINDCOMMAND(nullptr, g_world->message.get(), check, TextFormat::kHtml, nullptr, nullptr);
  if (check !=
      u"<p><b>Jane Doe</b><br>Head of Sales<br>+1 555 0100 | +1 555 0199<br>"
      u"+1 555 0142<br>jane.doe@acme.example</p>") {
    std::string shown;
    state.SkipWithError(("the signature expanded to " + check.toUTF8String(shown)).c_str());
    return;
  }
  int binds = 0;
  for (auto _ : state) {
    zodi::TemplateContext context;
    g_world->ExpandForBothBodies(kSignature, shared ? &context : nullptr);
    binds = context.ldap->binds();
  }
  // Without a context each command binds on a connection of its own, which nothing here counts.
  if (shared) state.counters["binds"] = binds;
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(shared ? "messages, the message's connections" : "messages, no context");
}
BENCHMARK(BM_FiveLdapCommandsForOneMessage)
    ->Arg(1)
    ->Arg(0)
    ->Setup(Setup)
    ->Teardown(Teardown)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace parser
BENCHMARK_MAIN();
