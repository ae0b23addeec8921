// What the template scanner costs a message: a typical signature (twelve commands: the sender's
// name, a directory lookup keyed by it, a view lookup in the directory database, a formula over
// the message, two message fields, line breaks, blanks and a user-defined company line) expanded
// for the HTML and the plain body of one message, in process against a real directory. With the
// message's template context the plain body reuses the HTML body's lookups and the view opened
// once; without it every command runs, and opens what it reads, in both. Apart: what a
// user-defined command's text costs read from the configuration database and from the table
// one cache generation keeps.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "bench/bench_check.h"
#include "bench/message_world.h"
#include "extmngr/template_context.h"
#include "parser/parser.h"
#include "parser/user_commands.h"
#include "platform/base/context.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "tests/support/databases.h"

namespace parser {
namespace {
using namespace platform;

constexpr char16_t kSignature[] =
    u"<p><b>(!username!)</b>(!crlf!)Sales(!space!)|(!space!)(!CompanyLine!)(!crlf!)"
    u"<a href=\"mailto:(!field name=\"From\"!)\">(!field name=\"From\"!)</a>(!crlf!)"
    u"(!namelookup view=\"$Users\" key=\"(!username!)\" field=\"FirstName\"!)(!crlf!)"
    u"(!dblookup db=\"names.nsf\" view=\"($Users)\" key=\"jane.doe@acme.example\" "
    u"field=\"InternetAddress\"!)(!space!)(!formula text=\"@Text(@Elements(SendTo))\"!)</p>";

using World = bench::MessageWorld;
std::unique_ptr<World> g_world;

void Setup(const benchmark::State&) {
  g_world = std::make_unique<World>();
  g_world->Open();
  UniqueDb names;
  bench::Check(NSFDbOpen("names.nsf", names.out()));
  UniqueNote person;
  bench::Check(NSFNoteCreate(names.get(), person.out()));
  bench::Check(NSFItemSetText(person.get(), "Form", "Person"));
  bench::Check(NSFItemSetTextList(person.get(), "FullName", {"CN=Jane Doe/OU=Sales/O=Acme"}));
  bench::Check(NSFItemSetText(person.get(), "FirstName", "Jane"));
  bench::Check(NSFItemSetText(person.get(), "InternetAddress", "jane.doe@acme.example"));
  bench::Check(NSFNoteUpdate(person.get(), 0));
  UniqueDb zoza;
  bench::Check(NSFDbOpen("zoza.nsf", zoza.out()));
  UniqueNote command;
  bench::Check(NSFNoteCreate(zoza.get(), command.out()));
  bench::Check(NSFItemSetText(command.get(), "Form", "Command"));
  bench::Check(NSFItemSetText(command.get(), "Key", "CompanyLine"));
  bench::Check(NSFItemSetText(command.get(), "Command", "Acme Corporation"));
  bench::Check(NSFNoteUpdate(command.get(), 0));
  bench::Check(NSFItemSetText(g_world->message.get(), "Principal", "CN=Jane Doe/OU=Sales/O=Acme"));
  bench::Check(NSFItemSetText(g_world->message.get(), "From", "Jane Doe <jane.doe@acme.example>"));
  bench::Check(
      NSFItemSetTextList(g_world->message.get(), "SendTo", {"a@x.example", "b@y.example"}));
}

void Teardown(const benchmark::State&) {
  g_world->Close();
  g_world.reset();
}

// The scanner alone: ten formatting commands, nothing looked up.
constexpr char16_t kFormattingOnly[] =
    u"<p>(!crlf!)a(!space!)b(!crlf!)c(!space!)d(!format!)(!crlf!)e(!space!)f(!crlf!)g(!time!)"
    u"(!crlf!)</p>";

// One message: the HTML and the plain signature; range(0) = 1 shares a result cache.
void BM_SignatureForOneMessage(benchmark::State& state) {
  const bool shared = state.range(0) == 1;
  icu::UnicodeString check(kSignature);
  FINDCOMMAND(nullptr, g_world->message.get(), check, TextFormat::kHtml, nullptr, nullptr);
  if (check.indexOf(u"<b>CN=Jane Doe/OU=Sales/O=Acme</b><br>Sales&nbsp;|&nbsp;Acme "
                    u"Corporation<br><a href=\"mailto:Jane Doe &lt;jane.doe@acme.example&gt;\">") <
          0 ||
      check.indexOf(u"Jane<br>jane.doe@acme.example&nbsp;2</p>") < 0) {
    std::string shown;
    state.SkipWithError(("the signature expanded to " + check.toUTF8String(shown)).c_str());
    return;
  }
  for (auto _ : state) {
    zodi::TemplateContext context;
    g_world->ExpandForBothBodies(kSignature, shared ? &context : nullptr);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(shared ? "messages, one result cache" : "messages, no cache");
}
BENCHMARK(BM_SignatureForOneMessage)
    ->Arg(1)
    ->Arg(0)
    ->Setup(Setup)
    ->Teardown(Teardown)
    ->Unit(benchmark::kMicrosecond);

// One user-defined command's text: range(0) = 1 from the generation's table (read once), 0 from
// the configuration database every time.
void BM_UserCommandText(benchmark::State& state) {
  const bool table = state.range(0) == 1;
  UserCommands generation;
  for (auto _ : state) {
    icu::UnicodeString text;
    const CommandLookupResult r = table ? generation.Find(u"(!CompanyLine!)", &text)
                                        : ReadUserCommand(u"(!CompanyLine!)", &text);
    if (r != CommandLookupResult::kFound) {
      state.SkipWithError("the command was not found");
      return;
    }
    benchmark::DoNotOptimize(text);
  }
  state.SetLabel(table ? "the generation's table" : "the configuration database");
}
BENCHMARK(BM_UserCommandText)
    ->Arg(1)
    ->Arg(0)
    ->Setup(Setup)
    ->Teardown(Teardown)
    ->Unit(benchmark::kMicrosecond);

void BM_FormattingOnly(benchmark::State& state) {
  for (auto _ : state) {
    icu::UnicodeString text(kFormattingOnly);
    FINDCOMMAND(nullptr, nullptr, text, TextFormat::kHtml, nullptr, nullptr);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormattingOnly)->Setup(Setup)->Teardown(Teardown)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace parser
BENCHMARK_MAIN();
