// The formula API: compile, start, evaluate, stop, free. Nothing thrown inside the compiler or
// evaluator (allocation failure included) crosses this boundary: it becomes a STATUS.
#include "platform/formula/formula.h"

#include <new>

#include "platform/formula/formula_ast.h"
#include "platform/formula/formula_eval.h"
#include "platform/text/translate.h"

namespace platform {

// Holds the Program through a shared pointer because NSFComputeStart copies it into each
// computation, so freeing the formula does not end computations still using it.
struct CompiledFormula {
  std::shared_ptr<const formula::Program> program;
};

namespace {

// One element selects the single type, and any other count selects the range type: 1:2 gives
// TYPE_NUMBER_RANGE. Text is a list whatever its count.
WORD ResultType(const FormulaValue& v) {
  switch (v.type) {
    case FormulaType::kText:
      return TYPE_TEXT_LIST;
    case FormulaType::kNumber:
      return v.number.size() == 1 ? TYPE_NUMBER : TYPE_NUMBER_RANGE;
    case FormulaType::kTime:
      return v.time.size() == 1 ? TYPE_TIME : TYPE_TIME_RANGE;
    case FormulaType::kError:
      return TYPE_ERROR;
  }
  return TYPE_INVALID_OR_UNKNOWN;
}

}  // namespace

STATUS NSFFormulaCompileUtf8(std::string_view utf8_text, FORMULAHANDLE* out, CompileError* err) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  *out = nullptr;
  try {
    CompileError local;
    // A local CompileError lets Parse always record a status, even when the caller passes no err,
    // so the failure kind below is still known.
    CompileError* e = err != nullptr ? err : &local;
    std::shared_ptr<const formula::Program> program = formula::Parse(utf8_text, e);
    // Parse may return null without setting a status, and that case is reported as a syntax error.
    if (program == nullptr) return e->status != NOERROR ? e->status : ERR_FORMULA_SYNTAX;
    *out = new CompiledFormula{std::move(program)};
    return NOERROR;
  } catch (const std::bad_alloc&) {
    return ERR_MEMORY;
  } catch (...) {
    return ERR_EXCEPTION;
  }
}

STATUS NSFFormulaCompile(std::string_view lmbcs_text, FORMULAHANDLE* out, CompileError* err) {
  // Plain ASCII text is compiled as it stands, with no conversion and no offset remapping.
  if (IsPlainAscii(lmbcs_text)) return NSFFormulaCompileUtf8(lmbcs_text, out, err);
  std::string utf8;
  try {
    utf8 = LmbcsToUtf8(lmbcs_text);
  } catch (...) {
    return ERR_MEMORY;
  }
  STATUS st = NSFFormulaCompileUtf8(utf8, out, err);
  // Offsets from the compiler are UTF-8 byte offsets. They are turned into LMBCS offsets by
  // re-encoding the prefix and the error span: if the first 5 UTF-8 bytes re-encode to 4 LMBCS
  // bytes, offset 5 becomes 4. The bound check keeps substr from throwing for an offset past the
  // end.
  if (st != NOERROR && err != nullptr && err->offset <= utf8.size()) {
    // Report the position in the caller's LMBCS text.
    std::string_view u(utf8);
    size_t start = Utf8ToLmbcs(u.substr(0, err->offset)).size();
    size_t len = Utf8ToLmbcs(u.substr(err->offset, err->length)).size();
    err->offset = start;
    err->length = len;
  }
  return st;
}

STATUS NSFFormulaFree(FORMULAHANDLE formula) {
  if (formula == nullptr) return ERR_INVALID_HANDLE;
  // Deletes only this handle's reference, so the Program lives on while a computation still holds
  // it.
  delete formula;
  return NOERROR;
}

DWORD NSFFormulaGetFlags(FORMULAHANDLE formula) {
  return formula == nullptr ? 0 : formula->program->flags;
}

STATUS FormulaResultToItemValue(const FormulaResult& result, std::vector<BYTE>* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  try {
    // Only allocation failure is caught here. Other failures come back as a STATUS, such as
    // ERR_ITEM_TYPE for an error value.
    return EncodeFormulaValue(result.value, false, out);
  } catch (const std::bad_alloc&) {
    return ERR_MEMORY;
  }
}

STATUS NSFComputeStart(FORMULAHANDLE formula, HCOMPUTE* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  *out = nullptr;
  if (formula == nullptr) return ERR_INVALID_HANDLE;
  try {
    auto* state = new ComputeState();
    state->program = formula->program;
    *out = state;
    return NOERROR;
  } catch (const std::bad_alloc&) {
    return ERR_MEMORY;
  }
}

STATUS NSFComputeSetUserName(HCOMPUTE compute, std::string_view canonical_utf8_name) {
  if (compute == nullptr) return ERR_INVALID_HANDLE;
  try {
    compute->user_name = std::string(canonical_utf8_name);
    return NOERROR;
  } catch (const std::bad_alloc&) {
    return ERR_MEMORY;
  }
}

STATUS NSFComputeEvaluate(HCOMPUTE compute, NOTEHANDLE note, FormulaResult* result,
                          bool* note_matches, bool* note_modified) {
  if (compute == nullptr) return ERR_INVALID_HANDLE;
  // Both flags are cleared before evaluating, so they hold false on every exception path.
  if (note_matches != nullptr) *note_matches = false;
  if (note_modified != nullptr) *note_modified = false;
  try {
    formula::Evaluator ev(*compute->program, *compute, note);
    formula::Evaluator::Outcome out = ev.Run();
    if (note_modified != nullptr) *note_modified = out.note_modified;
    if (note_matches != nullptr) {
      // With a SELECT, only a number whose first element is not 0 matches, and text does not.
      // Without one, a text result such as "abc" matches and an error value does not.
      if (out.has_select) {
        *note_matches = out.select.is_number() && out.select.number[0] != 0;
      } else if (out.result.is_number()) {
        *note_matches = out.result.number[0] != 0;
      } else {
        *note_matches = !out.result.is_error();
      }
    }
    // A limit is tested first because Run also stores the limit message as an error value, which
    // would otherwise report ERR_FORMULA_EVAL.
    STATUS st = out.limit_hit           ? ERR_FORMULA_LIMIT
                : out.result.is_error() ? ERR_FORMULA_EVAL
                                        : NOERROR;
    if (result != nullptr) {
      result->type = ResultType(out.result);
      result->value = std::move(out.result);
      // Clears the unavailable and keyword flags, so a result read from a missing field reaches
      // the caller as an ordinary value.
      result->value.unavailable = false;
      result->value.keyword = false;
    }
    return st;
  } catch (const std::bad_alloc&) {
    return ERR_MEMORY;
  } catch (...) {
    return ERR_EXCEPTION;
  }
}

STATUS NSFComputeStop(HCOMPUTE compute) {
  if (compute == nullptr) return ERR_INVALID_HANDLE;
  delete compute;
  return NOERROR;
}

}  // namespace platform
