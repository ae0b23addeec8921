// The formula language: compiling formula text once, and evaluating the compiled formula against
// notes (or against nothing) as often as needed.
//
// Thread-safety: a compiled formula (FORMULAHANDLE) is immutable and may be evaluated from many
// threads at once, each through its own computation (HCOMPUTE). A computation holds per-run
// state (temporary variables) and belongs to one thread at a time.
//
// Lifetimes: NSFFormulaCompile hands out a formula that NSFFormulaFree releases; NSFComputeStart
// hands out a computation that NSFComputeStop releases. A computation keeps its formula alive, so
// freeing the formula while computations of it are open is safe. UniqueFormula and UniqueCompute
// release them on every path.
//
// Limits (hostile text, runaway lists) are named in formula_limits.h; exceeding one is a STATUS
// from the compiler or the evaluator, never a crash or a hang.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/base/unique_handle.h"
#include "platform/formula/formula_lookup.h"
#include "platform/formula/formula_value.h"
#include "platform/storage/nsf.h"

namespace platform {

struct CompiledFormula;
struct ComputeState;
using FORMULAHANDLE = CompiledFormula*;
using HCOMPUTE = ComputeState*;

// Where and why a formula did not compile. Offsets are byte offsets into the text handed to
// NSFFormulaCompile.
struct CompileError {
  STATUS status = NOERROR;
  size_t offset = 0;
  size_t length = 0;
  std::string text;  // e.g. "Unknown @Function: @Foo"
};

// Compiles LMBCS formula text. On success *out owns the compiled formula; on failure *out is null,
// the STATUS says what kind of failure (ERR_FORMULA_SYNTAX, ERR_FORMULA_UNKNOWN_FUNCTION,
// ERR_FORMULA_NO_MAIN, ERR_FORMULA_LIMIT) and *err (when not null) where.
[[nodiscard]] STATUS NSFFormulaCompile(std::string_view lmbcs_text, FORMULAHANDLE* out,
                                       CompileError* err);
// The same for UTF-8 text (offsets are then into the UTF-8 text).
[[nodiscard]] STATUS NSFFormulaCompileUtf8(std::string_view utf8_text, FORMULAHANDLE* out,
                                           CompileError* err);
[[nodiscard]] STATUS NSFFormulaFree(FORMULAHANDLE formula);

// What a compiled formula contains that its caller may need to know.
enum : DWORD {
  FORMULA_HAS_SELECT = 0x0001,       // a SELECT statement
  FORMULA_ALL_DESCENDANTS = 0x0002,  // @AllDescendants appears
  FORMULA_ALL_CHILDREN = 0x0004,     // @AllChildren appears
  FORMULA_MODIFIES_NOTE = 0x0008,    // FIELD assignment or @DeleteField
  FORMULA_USES_DIRECTORY = 0x0010,   // @UserNamesList or @NameLookup
  FORMULA_USES_VIEWS = 0x0020,       // @DbLookup or @DbColumn
  FORMULA_READS_ENVIRONMENT = 0x0040,     // @Environment: reads notes.ini
  FORMULA_MODIFIES_ENVIRONMENT = 0x0080,  // ENVIRONMENT assignment: writes notes.ini
};
// View selection: @AllDescendants and @AllChildren evaluate to 0 (so they never select a note on
// their own); a view whose selection formula reports FORMULA_ALL_DESCENDANTS adds every response
// (at any depth) of each selected note, FORMULA_ALL_CHILDREN the direct responses.
DWORD NSFFormulaGetFlags(FORMULAHANDLE formula);

// The typed result of one evaluation, as the server types it: texts are always a text list (even
// one text), one number is TYPE_NUMBER, several numbers TYPE_NUMBER_RANGE, one time TYPE_TIME,
// several TYPE_TIME_RANGE, an error value TYPE_ERROR (with value.error holding its message).
struct FormulaResult {
  WORD type = TYPE_INVALID_OR_UNKNOWN;
  FormulaValue value;
};
// Encodes a result as an item value (type word + data, texts in LMBCS) of result.type.
[[nodiscard]] STATUS FormulaResultToItemValue(const FormulaResult& result, std::vector<BYTE>* out);

[[nodiscard]] STATUS NSFComputeStart(FORMULAHANDLE formula, HCOMPUTE* out);
// The name @UserName and @UserNamesList report for this computation (an agent's signer). Without
// one, the server's name (notes.ini ServerName) is used.
[[nodiscard]] STATUS NSFComputeSetUserName(HCOMPUTE compute, std::string_view canonical_utf8_name);
// Evaluates against `note` (may be null: field reads then yield "" and FIELD writes only affect
// this run). Any output pointer may be null.
//   note_matches  - the truth of the SELECT statement; without one, of the result (a number is true
//                   when not 0, any other non-error value is true).
//   note_modified - a FIELD assignment or @DeleteField changed the note.
// Returns NOERROR when the formula produced a value. When that value is an error value (@Error, a
// type mismatch, a failed lookup), *result has type TYPE_ERROR with the message and the return is
// ERR_FORMULA_EVAL; ERR_FORMULA_LIMIT when an evaluation limit was hit (the message names it);
// ERR_INVALID_HANDLE for a null computation.
[[nodiscard]] STATUS NSFComputeEvaluate(HCOMPUTE compute, NOTEHANDLE note, FormulaResult* result,
                                        bool* note_matches, bool* note_modified);
[[nodiscard]] STATUS NSFComputeStop(HCOMPUTE compute);

// RAII owners.
using UniqueFormula = UniqueHandle<FORMULAHANDLE, &NSFFormulaFree>;
using UniqueCompute = UniqueHandle<HCOMPUTE, &NSFComputeStop>;

}  // namespace platform
