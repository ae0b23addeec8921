// The evaluator: runs a compiled Program against one note with the per-computation state
// (variable slots), counting work so that no formula runs unbounded.
//
// One Evaluator lives for one NSFComputeEvaluate call on one thread. Functions and operators
// receive it to read fields, charge work, raise limit errors and reach the note.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/formula/formula_ast.h"

namespace platform {

// What an HCOMPUTE points to.
struct ComputeState {
  std::shared_ptr<const formula::Program> program;
  std::string user_name;  // set by NSFComputeSetUserName; "" = the server's name
  struct Slot {
    bool set = false;
    FormulaValue value;
  };
  std::vector<Slot> slots;
};

namespace formula {

class Evaluator {
 public:
  Evaluator(const Program& program, ComputeState& state, NOTEHANDLE note);

  struct Outcome {
    FormulaValue result;
    bool has_select = false;
    FormulaValue select;
    bool limit_hit = false;
    bool note_modified = false;
  };
  Outcome Run();

  // Evaluates one node. After a limit error or @Return, stopped() is true and callers return at
  // once with whatever they hold.
  FormulaValue Eval(const Node& node);
  bool stopped() const { return stopped_; }

  // Adds work; false (and the evaluation stops with a limit error) past kMaxEvalSteps.
  bool Charge(uint64_t units);
  // Stops the evaluation with a limit error naming what was exceeded; returns that error.
  FormulaValue LimitError(const std::string& what);
  // Checks a freshly built value against the list and size limits.
  FormulaValue Checked(FormulaValue v);

  // @Return: stops the formula with `v` as its value.
  void Return(FormulaValue v);

  // Field and variable access.
  FormulaValue Read(const Node& variable);
  bool IsAvailable(const Node& variable);
  NOTEHANDLE note() const { return note_; }
  void MarkModified() { note_modified_ = true; }

  // The name of the user the formula runs as (canonical): the computation's user, else the
  // server's name from notes.ini.
  std::string UserName();

 private:
  FormulaValue Assign(const Node& node);
  FormulaValue Call(const Node& node);
  FormulaValue Subscript(const Node& node);
  bool ReadField(const std::string& name, FormulaValue* out);
  [[nodiscard]] STATUS WriteField(const std::string& name, const FormulaValue& v);

  const Program& program_;
  ComputeState& state_;
  NOTEHANDLE note_;
  uint64_t steps_ = 0;
  bool stopped_ = false;
  bool limit_hit_ = false;
  bool returned_ = false;
  bool note_modified_ = false;
  FormulaValue return_value_;
  FormulaValue limit_error_;
};

// Operators (formula_ops.cc).
FormulaValue ApplyUnary(Evaluator& ev, Op op, FormulaValue v);
FormulaValue ApplyBinary(Evaluator& ev, Op op, const FormulaValue& a, const FormulaValue& b);

// The truth of a condition: the first element of a number. Sets *error (and returns false) for a
// value that is not a number.
bool Truth(const FormulaValue& v, FormulaValue* error);

}  // namespace formula
}  // namespace platform
