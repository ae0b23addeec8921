// libFuzzer target for the formula compiler (and the evaluator behind it): any text compiles or
// is refused with one of the compiler's statuses and a place inside the text; what compiles
// evaluates, without a note, to a value, an error value or a limit, never a crash.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/formula/formula.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zfuzz::StartPlatform();  // @DbLookup and friends open databases of the data directory
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform;
  using zfuzz::Check;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  UniqueFormula formula;
  CompileError err;
  const STATUS st = NSFFormulaCompileUtf8(text, formula.out(), &err);
  if (st != NOERROR) {
    Check(st == ERR_FORMULA_SYNTAX || st == ERR_FORMULA_UNKNOWN_FUNCTION ||
              st == ERR_FORMULA_NO_MAIN || st == ERR_FORMULA_LIMIT,
          "a compiler status");
    Check(!formula && err.status == st && err.offset <= size, "an error inside the text");
    return 0;
  }
  Check(static_cast<bool>(formula), "a compiled formula");
  UniqueCompute compute;
  Check(NSFComputeStart(formula.get(), compute.out()) == NOERROR, "a computation");
  FormulaResult result;
  const STATUS ev = NSFComputeEvaluate(compute.get(), NULLHANDLE, &result, nullptr, nullptr);
  Check(ev == NOERROR || ev == ERR_FORMULA_EVAL || ev == ERR_FORMULA_LIMIT, "an evaluation status");
  return 0;
}
