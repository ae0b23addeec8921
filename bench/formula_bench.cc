// Formula compile and evaluation times for the formulas the mail path runs per message: the
// server's filter formula, a rule, and a template's !formula command.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench/bench_check.h"
#include "platform/base/context.h"
#include "platform/formula/formula.h"
#include "platform/storage/nsf.h"

namespace platform {
namespace {

// The stored memo's Subject has no "[nosign]", so evaluating this filter against it takes the
// second branch of the @If.
const char* const kFilter = R"(@If(@Contains(Subject;"[nosign]");0;1))";
// Both tests hold for the stored memo: its Form is "Memo" and its SendTo list contains "x".
const char* const kRule = R"(Form = "Memo" & @IsMember("x"; SendTo))";
// Reads the number item Count and the SendTo list that the fixture stores, so the timing includes
// item lookup on the note.
const char* const kTemplate = R"(@Text(Count):@Subset(SendTo;-1))";
const char* const kNames =
    R"(@Name([Abbreviate]; SendTo[1]) + " <" + @LowerCase(@Name([Address821]; From)) + ">")";

// A data directory with one stored memo, kept for the whole run.
class Fixture {
 public:
  // mkdtemp fills in the XXXXXX of the writable buffer in place; PlatformInit on that directory
  // must come before any database call.
  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "formula-bench-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    bench::Check(PlatformInit(dir_));
    bench::Check(NSFDbCreate("bench.nsf", true));
    bench::Check(NSFDbOpen("bench.nsf", db_.out()));
    bench::Check(NSFNoteCreate(db_.get(), note_.out()));
    bench::Check(NSFItemSetText(note_.get(), "Form", "Memo"));
    bench::Check(NSFItemSetText(note_.get(), "Subject",
                                "Quarterly figures for the sales team, third quarter"));
    bench::Check(NSFItemSetText(note_.get(), "From", "\"Jane Roe\" <Jane.Roe@Example.com>"));
    bench::Check(NSFItemSetTextList(note_.get(), "SendTo",
                                    {"CN=John Doe/OU=Sales/O=Acme", "a@example.com", "x"}));
    bench::Check(NSFItemSetNumber(note_.get(), "Count", 3));
    bench::Check(NSFNoteUpdate(note_.get(), 0));
  }
  // The note and database handles are released before PlatformTerm; the error_code overload keeps
  // a failed directory removal from throwing.
  ~Fixture() {
    note_.reset();
    db_.reset();
    PlatformTerm();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  NOTEHANDLE note() const { return note_.get(); }

 private:
  std::filesystem::path dir_;
  UniqueDb db_;
  UniqueNote note_;
};

// Made on the first evaluation benchmark and kept on the heap, so every later benchmark evaluates
// against the same open note.
Fixture& TheFixture() {
  static Fixture* f = new Fixture();
  return *f;
}

// Each pass compiles and frees one formula; a failed compile marks the run skipped but the loop
// keeps going.
void BM_Compile(benchmark::State& state, const char* text) {
  for (auto _ : state) {
    UniqueFormula f;
    if (NSFFormulaCompileUtf8(text, f.out(), nullptr) != NOERROR)
      state.SkipWithError("compile failed");
    benchmark::DoNotOptimize(f.get());
  }
}

void BM_Evaluate(benchmark::State& state, const char* text) {
  NOTEHANDLE note = TheFixture().note();
  // Compile and compute start happen once here, outside the timed loop, so only NSFComputeEvaluate
  // is measured; r is reused on every pass.
  UniqueFormula f;
  UniqueCompute c;
  if (NSFFormulaCompileUtf8(text, f.out(), nullptr) != NOERROR ||
      NSFComputeStart(f.get(), c.out()) != NOERROR) {
    state.SkipWithError("compile failed");
    return;
  }
  FormulaResult r;
  for (auto _ : state) {
    if (NSFComputeEvaluate(c.get(), note, &r, nullptr, nullptr) != NOERROR)
      state.SkipWithError("evaluate failed");
    benchmark::DoNotOptimize(r);
  }
}

// What a caller that compiles per call (as the filter does) pays in total.
void BM_CompileAndEvaluate(benchmark::State& state, const char* text) {
  NOTEHANDLE note = TheFixture().note();
  FormulaResult r;
  for (auto _ : state) {
    UniqueFormula f;
    UniqueCompute c;
    // Here a failure at any step ends the program through bench::Check instead of skipping the
    // run.
    bench::Check(NSFFormulaCompileUtf8(text, f.out(), nullptr));
    bench::Check(NSFComputeStart(f.get(), c.out()));
    bench::Check(NSFComputeEvaluate(c.get(), note, &r, nullptr, nullptr));
    benchmark::DoNotOptimize(r);
  }
}

// Each capture registers a run named after its second argument, such as BM_Compile/filter, and
// passes the formula text to the function.
BENCHMARK_CAPTURE(BM_Compile, filter, kFilter);
BENCHMARK_CAPTURE(BM_Compile, rule, kRule);
BENCHMARK_CAPTURE(BM_Evaluate, filter, kFilter);
BENCHMARK_CAPTURE(BM_Evaluate, rule, kRule);
BENCHMARK_CAPTURE(BM_Evaluate, template, kTemplate);
BENCHMARK_CAPTURE(BM_Evaluate, names, kNames);
BENCHMARK_CAPTURE(BM_CompileAndEvaluate, filter, kFilter);

}  // namespace
}  // namespace platform

BENCHMARK_MAIN();
