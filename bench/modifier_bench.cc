// What mail modifiers cost, in process:
//
//   BM_ModifiersPerMessage     one message of 50 KB through a modifier of five rules: a subject
//                              tag, a rewrite of the CopyTo list, three body rules, and the
//                              Internet address fields filled from the directory (SendTo with
//                              ten entries)
//   BM_CostlyRule/pattern:N    a rule whose expression backtracks without end, against a 1 MB
//                              body: the time until its bound stops it (the label names the bound).
//                              0-2 against one run of "a" (their backtracking state reaches the
//                              stack bound), 3 against words of 30 "a" (exponential work on
//                              every word, little state: the time bound)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_check.h"
#include "emailmime/regex_rule.h"
#include "extmngr/mail_modifiers.h"
#include "platform/base/context.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/translate.h"
#include "tests/support/databases.h"

namespace zodi {
namespace {
using namespace platform;

// Builds the whole environment in its constructor: a platform rooted in a temporary directory, a
// directory of 1,000 people, a modifier document with five rule responses, and a prepared modifier
// that the benchmark reuses for every message.
struct World {
  platform::testing::TempDir dir;
  UniqueDb zoza;
  UniqueDb box;
  EmailModifier modifier;

  World() {
    // The settings file is written before PlatformInit, which is given this directory's path.
    dir.Write("notes.ini", "ServerName=CN=Mail1/O=Acme\nDomain=AcmeDom\n");
    bench::Check(PlatformInit(dir.path()));
    bench::Check(zodi::testing::CreateServerDatabases("CN=Mail1/O=Acme", "AcmeDom"));
    UniqueDb names;
    bench::Check(NSFDbOpen("names.nsf", names.out()));
    // Person i gets the short name "u<i>" and the address "u<i>@acme.example". The SendTo entries
    // used later (people 0 to 63) therefore all resolve.
    for (int i = 0; i < 1000; ++i) {
      UniqueNote p;
      bench::Check(NSFNoteCreate(names.get(), p.out()));
      bench::Check(NSFItemSetText(p.get(), "Form", "Person"));
      bench::Check(NSFItemSetTextList(p.get(), "FullName", {Person(i)}));
      bench::Check(NSFItemSetText(p.get(), "ShortName", "u" + std::to_string(i)));
      bench::Check(
          NSFItemSetText(p.get(), "InternetAddress", "u" + std::to_string(i) + "@acme.example"));
      bench::Check(NSFNoteUpdate(p.get(), 0));
    }
    // The handles are kept open for the World's lifetime. The names handle is closed when the
    // constructor returns.
    bench::Check(NSFDbOpen("zoza.nsf", zoza.out()));
    bench::Check(NSFDbOpen("mail.box", box.out()));
    UniqueNote doc;
    bench::Check(NSFNoteCreate(zoza.get(), doc.out()));
    bench::Check(NSFItemSetText(doc.get(), "Form", "MailModifier"));
    bench::Check(NSFItemSetText(doc.get(), "MailModifierName", "Bench"));
    // The parent must be stored before Rule runs, so that NSFNoteGetId gives the id each response
    // is linked to.
    bench::Check(NSFNoteUpdate(doc.get(), 0));
    // The negative lookahead leaves a subject that already starts with "[Acme]" untouched.
    // "Quarterly figures" becomes "[Acme] Quarterly figures".
    Rule(doc.get(), 1, "2", "^(?!\\[Acme\\])(.*)$", "[Acme] $1", "Subject");
    Rule(doc.get(), 2, "2", "@old\\.example$", "@new.example", "CopyTo");
    Rule(doc.get(), 3, "1", "acme widget", "Acme Widget", "");
    Rule(doc.get(), 4, "1", "(?i)\\bconfidential\\b", "CONFIDENTIAL", "");
    // "+49 30 1234567" becomes "+49-30-1234567".
    Rule(doc.get(), 5, "1", "\\+49 (\\d+) (\\d+)", "+49-$1-$2", "");
    modifier.name = "Bench";
    modifier.ExtractItems(zoza.get(), doc.get());
    modifier.Prepare();
    // Aborts unless all five rules were extracted and each is marked valid after Prepare, so a
    // broken rule cannot make the timing look cheap.
    if (modifier.items.size() != 5) std::abort();
    for (const auto& item : modifier.items)
      if (!item->valid) std::abort();
  }
  // The database handles are released before PlatformTerm. The TempDir member is destroyed after
  // this body runs, so the directory outlives the platform.
  ~World() {
    box.reset();
    zoza.reset();
    PlatformTerm();
  }
  static std::string Person(int i) { return "CN=User " + std::to_string(i) + "/O=Acme"; }
  // Stores one rule as a response to `parent`. The expression goes in as a one-entry text list,
  // and `link` is stored as LinkNumber.
  void Rule(NOTEHANDLE parent, double link, const char* type, const char* expression,
            const char* replacement, const char* field) {
    UniqueNote r;
    bench::Check(NSFNoteCreate(zoza.get(), r.out()));
    bench::Check(NSFItemSetText(r.get(), "Form", "MailModifierItem"));
    bench::Check(NSFItemSetNumber(r.get(), "LinkNumber", link));
    bench::Check(NSFItemSetText(r.get(), "MailModifierItemType", type));
    bench::Check(NSFItemSetTextList(r.get(), "MailModifierItemRegExp", {expression}));
    bench::Check(NSFItemSetText(r.get(), "MailModifierItemReplaceText", replacement));
    bench::Check(NSFItemSetText(r.get(), "MailModifierItemOtherField", field));
    bench::Check(NSFNoteMakeResponse(r.get(), NSFNoteGetId(parent)));
    bench::Check(NSFNoteUpdate(r.get(), 0));
  }
};

// A 50 KB body of ordinary prose with a few matches of each body rule.
icu::UnicodeString Body50K() {
  std::string s;
  int line = 0;
  while (s.size() < 50 * 1024) {
    s += "Line " + std::to_string(line) + ": the quarterly figures for our customers look fine.";
    if (line % 40 == 0) s += " Ask about the acme widget.";
    if (line % 90 == 0) s += " Confidential: call +49 30 1234567.";
    s += "\r\n";
    ++line;
  }
  return icu::UnicodeString::fromUTF8(s);
}

void BM_ModifiersPerMessage(benchmark::State& state) {
  World world;
  const icu::UnicodeString body = Body50K();
  std::vector<std::string> send_to;
  // Ten senders, people 0, 7, …, 63, each qualified with "@AcmeDom".
  for (int i = 0; i < 10; ++i) send_to.push_back(World::Person(i * 7) + "@AcmeDom");
  for (auto _ : state) {
    // Building the note and copying the body are left out of the timing. Only the two apply calls
    // are measured.
    state.PauseTiming();
    UniqueNote note;
    bench::Check(NSFNoteCreate(world.box.get(), note.out()));
    bench::Check(NSFItemSetText(note.get(), "From", World::Person(1)));
    bench::Check(NSFItemSetTextList(note.get(), "SendTo", send_to));
    bench::Check(NSFItemSetTextList(note.get(), "CopyTo", {"a@old.example", "b@other.example"}));
    bench::Check(NSFItemSetText(note.get(), "Subject", "Quarterly figures"));
    // A fresh copy on each iteration, so every run rewrites the original text rather than text
    // already replaced.
    icu::UnicodeString text = body;
    state.ResumeTiming();
    ApplyOtherFieldRegularExpression(note.get(), &world.modifier);
    benchmark::DoNotOptimize(ApplyRegularExpressionToUncodeString(&world.modifier, &text));
  }
}
BENCHMARK(BM_ModifiersPerMessage)->Unit(benchmark::kMicrosecond);

void BM_CostlyRule(benchmark::State& state) {
  // Index 3 uses the same expression as index 0, but it runs against the word-split body built
  // below.
  const char* patterns[] = {"(a+)+b", "a*b", "(a|aa)*c", "(a+)+b"};
  const char* expression = patterns[state.range(0)];
  std::string error;
  auto pattern = emailmime::CompileRuleExpression(icu::UnicodeString::fromUTF8(expression),
                                                  icu::UnicodeString("x"), &error);
  if (pattern == nullptr) std::abort();
  // The capacity and the count are both 1 << 20, giving 1,048,576 "a" characters in a single run.
  icu::UnicodeString body(1 << 20, U'a', 1 << 20);
  if (state.range(0) == 3) {
    // For index 3 the run is replaced by 31-character units (30 "a" and a space) until the length
    // reaches 1 << 20.
    body.remove();
    while (body.length() < (1 << 20)) body.append(icu::UnicodeString(30, U'a', 30)).append(u' ');
  }
  // The label reports the outcome of the last iteration.
  emailmime::ReplaceOutcome outcome = emailmime::ReplaceOutcome::kReplaced;
  for (auto _ : state) {
    icu::UnicodeString out;
    outcome = emailmime::RunReplaceAll(*pattern, body, icu::UnicodeString("x"),
                                       emailmime::RegexLimits{}, &out);
  }
  state.SetLabel(std::string(expression) + ": " + emailmime::OutcomeName(outcome));
}
// DenseRange registers one run for each pattern index from 0 to 3.
BENCHMARK(BM_CostlyRule)->ArgName("pattern")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zodi

BENCHMARK_MAIN();
