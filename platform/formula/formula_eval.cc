/*
 * Runs a compiled Program statement by statement, and runs each expression by recursive descent
 * through Eval. Eval charges one step per node visited, and checks each freshly built value
 * against the list and size limits. Variables and fields share one table of slots in the
 * ComputeState. A slot is loaded from the note on its first read and overwritten by assignments,
 * and Run clears every slot first, so a reused HCOMPUTE starts each evaluation empty. A limit
 * error or @Return sets stopped_, after which every level of the recursion returns at once and Run
 * picks the final value.
 */
#include "platform/formula/formula_eval.h"

#include <cmath>

#include "platform/base/settings.h"
#include "platform/formula/formula_limits.h"
#include "platform/formula/formula_text.h"
#include "platform/names/dn.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

namespace platform {
namespace formula {

Evaluator::Evaluator(const Program& program, ComputeState& state, NOTEHANDLE note)
    : program_(program), state_(state), note_(note) {}

Evaluator::Outcome Evaluator::Run() {
  // Resizing and resetting every slot makes each run start empty, even when the same computation
  // is evaluated against several notes.
  state_.slots.resize(program_.slot_names.size());
  for (ComputeState::Slot& s : state_.slots) {
    s.set = false;
    s.value = FormulaValue();
  }
  Outcome out;
  bool have_main = false;
  for (const Statement& st : program_.statements) {
    FormulaValue v = Eval(*st.expr);
    // A statement cut short by a stop is discarded, and its value comes from limit_error_ or
    // return_value_ below.
    if (stopped_) break;
    if (st.kind == StatementKind::kMain) {
      out.result = std::move(v);
      have_main = true;
    } else if (st.kind == StatementKind::kSelect) {
      out.has_select = true;
      out.select = std::move(v);
    }
  }
  // A limit error outranks an @Return value, because Return is ignored once evaluation has
  // stopped.
  if (limit_hit_) {
    out.result = limit_error_;
  } else if (returned_) {
    out.result = std::move(return_value_);
  } else if (!have_main) {
    // A formula of FIELD assignments and SELECT only: its value is the selection, or True.
    out.result = out.has_select ? out.select : FormulaValue::Bool(true);
  }
  out.limit_hit = limit_hit_;
  out.note_modified = note_modified_;
  return out;
}

// Returns false once already stopped even when under the limit, so callers treat @Return like
// exhaustion and unwind. Only crossing kMaxEvalSteps records a limit error.
bool Evaluator::Charge(uint64_t units) {
  steps_ += units;
  if (steps_ > kMaxEvalSteps) {
    LimitError("Formula exceeded the evaluation step limit");
    return false;
  }
  return !stopped_;
}

FormulaValue Evaluator::LimitError(const std::string& what) {
  // Only the first limit message is kept, so later limit checks return the same error.
  if (!limit_hit_) {
    limit_hit_ = true;
    limit_error_ = FormulaValue::Error(what);
  }
  stopped_ = true;
  return limit_error_;
}

FormulaValue Evaluator::Checked(FormulaValue v) {
  if (v.size() > kMaxListElements) return LimitError("Formula list exceeds the element limit");
  if (v.text_bytes() > kMaxValueBytes) return LimitError("Formula value exceeds the size limit");
  return v;
}

void Evaluator::Return(FormulaValue v) {
  // A Return after a stop is ignored, so the earlier limit error or @Return value stands.
  if (stopped_) return;
  returned_ = true;
  stopped_ = true;
  return_value_ = std::move(v);
}

FormulaValue Evaluator::Eval(const Node& node) {
  // After a limit, the limit error is returned. After @Return, an empty value is returned that
  // callers discard because stopped_ is set.
  if (stopped_ || !Charge(1)) return limit_hit_ ? limit_error_ : FormulaValue();
  switch (node.kind) {
    case NodeKind::kConst:
      return node.value;
    case NodeKind::kVariable:
      return Read(node);
    case NodeKind::kUnary: {
      FormulaValue v = Eval(*node.kids[0]);
      if (stopped_) return v;
      return Checked(ApplyUnary(*this, node.op, std::move(v)));
    }
    case NodeKind::kBinary: {
      FormulaValue a = Eval(*node.kids[0]);
      if (stopped_) return a;
      FormulaValue b = Eval(*node.kids[1]);
      if (stopped_) return b;
      return Checked(ApplyBinary(*this, node.op, a, b));
    }
    case NodeKind::kSubscript:
      return Subscript(node);
    case NodeKind::kCall:
      return Call(node);
    case NodeKind::kAssign:
      return Assign(node);
  }
  return FormulaValue::Error("Unknown formula node");
}

FormulaValue Evaluator::Call(const Node& node) {
  const FunctionDef& fn = *node.fn;
  // Lazy functions get the call node itself and evaluate their arguments through Eval as they need
  // them, for example only the chosen branch.
  if ((fn.flags & kLazy) != 0) return Checked(fn.lazy(*this, node));
  std::vector<FormulaValue> args;
  args.reserve(node.kids.size());
  for (const auto& kid : node.kids) {
    FormulaValue v = Eval(*kid);
    if (stopped_) return v;
    // The first error argument is returned without evaluating the rest, unless the function
    // accepts errors.
    if (v.is_error() && (fn.flags & kAcceptsErrors) == 0) return v;
    args.push_back(std::move(v));
  }
  return Checked(fn.eager(*this, args));
}

FormulaValue Evaluator::Subscript(const Node& node) {
  FormulaValue base = Eval(*node.kids[0]);
  if (stopped_ || base.is_error()) return base;
  FormulaValue index = Eval(*node.kids[1]);
  if (stopped_ || index.is_error()) return index;
  if (!index.is_number()) return FormulaValue::Error(std::string(kErrIncorrectType));
  // The index is rounded, so 2.4 reads element 2 and 0.4 rounds to 0 and is out of bounds. A NaN
  // fails both comparisons and is also rejected.
  double n = std::round(index.number[0]);
  if (!(n >= 1 && n <= static_cast<double>(base.size()))) {
    return FormulaValue::Error("Array index out of bounds");
  }
  size_t i = static_cast<size_t>(n) - 1;
  FormulaValue out;
  out.type = base.type;
  out.text.clear();
  switch (base.type) {
    case FormulaType::kText:
      out.text.push_back(std::move(base.text[i]));
      break;
    case FormulaType::kNumber:
      out.number.push_back(base.number[i]);
      break;
    case FormulaType::kTime:
      out.time.push_back(base.time[i]);
      break;
    case FormulaType::kError:
      return base;
  }
  return out;
}

bool Evaluator::ReadField(const std::string& name, FormulaValue* out) {
  if (note_ == NULLHANDLE) return false;
  WORD type = 0;
  std::span<const BYTE> value;
  if (NSFItemInfo(note_, Utf8ToLmbcs(name), nullptr, &type, &value) != NOERROR) return false;
  // Reading costs one step per 16 bytes, so a 4096-byte item costs 256. When that charge stops the
  // run, true is returned with *out untouched and the limit error pending.
  if (!Charge(value.size() / 16)) return true;
  if (DecodeFormulaValue(value, out) != NOERROR) {
    *out = FormulaValue::Error("Field " + name + " is damaged and cannot be read");
  }
  return true;
}

FormulaValue Evaluator::Read(const Node& variable) {
  // A field is read from the note only once per run, and later reads return the cached slot value.
  ComputeState::Slot& slot = state_.slots[variable.slot];
  if (!slot.set) {
    FormulaValue v;
    if (!ReadField(variable.name, &v)) v = FormulaValue::Unavailable();
    // A limit error from Checked is cached too, but evaluation has already stopped.
    slot.value = Checked(std::move(v));
    slot.set = true;
  }
  return slot.value;
}

bool Evaluator::IsAvailable(const Node& variable) {
  return !Read(variable).unavailable;
}

STATUS Evaluator::WriteField(const std::string& name, const FormulaValue& v) {
  // With no note the write succeeds, and the value lives only in the slot for this run.
  if (note_ == NULLHANDLE) return NOERROR;
  std::string item = Utf8ToLmbcs(name);
  std::vector<BYTE> encoded;
  STATUS st = EncodeFormulaValue(v, true, &encoded);
  if (st != NOERROR) return st;
  ITEMREF first;
  if (NSFItemInfo(note_, item, &first, nullptr, nullptr) == NOERROR) {
    // Replace in place so that the item keeps its flags (names, readers) and position, and drop
    // any further items of the same name.
    ITEMREF next;
    // Every further item of the same name is deleted before the first is replaced, so the field
    // ends as a single item.
    while (NSFItemInfoNext(note_, first, item, &next, nullptr, nullptr) == NOERROR) {
      st = NSFItemDeleteByRef(note_, next);
      if (st != NOERROR) return st;
    }
    st = NSFItemReplaceValue(note_, first, encoded);
  } else {
    st = NSFItemAppendValue(note_, ITEM_SUMMARY, item, encoded);
  }
  // The note is marked modified only when the write succeeded.
  if (st == NOERROR) MarkModified();
  return st;
}

FormulaValue Evaluator::Assign(const Node& node) {
  ComputeState::Slot& slot = state_.slots[node.slot];
  // If the name is already available, its value is returned and the right-hand side is never
  // evaluated, so its side effects do not run.
  if (node.assign == AssignKind::kDefault) {
    FormulaValue current = Read(node);
    if (!current.unavailable) return current;
  }
  // The slot is set Unavailable even when deletion fails or there is no note, so later reads in
  // this run see the field as missing without going back to the note.
  if (node.deletes_field) {
    if (note_ != NULLHANDLE && NSFItemDelete(note_, Utf8ToLmbcs(node.name)) == NOERROR)
      MarkModified();
    slot.value = FormulaValue::Unavailable();
    slot.set = true;
    return slot.value;
  }
  FormulaValue v = Eval(*node.kids[0]);
  if (stopped_) return v;
  switch (node.assign) {
    case AssignKind::kTemporary:
    case AssignKind::kDefault:
      break;
    case AssignKind::kField: {
      if (v.is_error()) {
        // An error cannot be stored; the formula stops with it rather than leave the field stale.
        Return(v);
        return v;
      }
      STATUS st = WriteField(node.name, v);
      if (st != NOERROR) {
        FormulaValue e = FormulaValue::Error(
            "Field " + node.name + " could not be written: " + std::string(StatusText(st)));
        Return(e);
        return e;
      }
      break;
    }
    case AssignKind::kEnvironment: {
      // An error value is neither written nor stored in the slot, and the formula goes on.
      if (v.is_error()) return v;
      std::string text;
      // Only the first element is written. A time value leaves the text empty.
      if (v.is_text()) {
        text = v.text[0];
      } else if (v.is_number()) {
        text = NumberToText(v.number[0]);
      }
      // As on the server, the formula goes on when notes.ini cannot be written.
      (void)OSSetEnvironmentVariable("$" + node.name, Utf8ToLmbcs(text));
      break;
    }
  }
  // Cleared so that a later DEFAULT or @IsAvailable on this name sees it as available.
  v.unavailable = false;
  slot.value = v;
  slot.set = true;
  return v;
}

std::string Evaluator::UserName() {
  // The server name is read from the environment and canonicalized on each call, not cached.
  if (!state_.user_name.empty()) return state_.user_name;
  std::string server = LmbcsToUtf8(GetEnvironmentValue("ServerName").value_or(""));
  return DNCanonicalize(server);
}

// Only the first element counts, so 0:1 is false. An error is copied to *error, and any other
// non-number becomes an incorrect-type error.
bool Truth(const FormulaValue& v, FormulaValue* error) {
  if (v.is_error()) {
    *error = v;
    return false;
  }
  if (!v.is_number()) {
    *error = FormulaValue::Error(std::string(kErrIncorrectType));
    return false;
  }
  return v.number[0] != 0;
}

}  // namespace formula
}  // namespace platform
