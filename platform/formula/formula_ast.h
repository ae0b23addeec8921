// The compiled form of a formula: statements holding expression trees, the table of variable
// slots, and the registry entry of every @function the tree calls.
//
// A Program is built once by the parser and never changed afterwards, so any number of threads
// may evaluate it at once. Nodes own their children.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/formula/formula.h"
#include "platform/formula/formula_lexer.h"

namespace platform::formula {

class Evaluator;
struct Node;

using EagerFn = FormulaValue (*)(Evaluator& ev, std::vector<FormulaValue>& args);
using LazyFn = FormulaValue (*)(Evaluator& ev, const Node& call);

enum FunctionFlags : unsigned {
  kLazy = 0x1,           // receives its argument nodes unevaluated (@If, @IsAvailable, ...)
  kAcceptsErrors = 0x2,  // receives error values instead of propagating them (@IsError)
  kBareNameArg = 0x4,    // its single argument must be a field or variable name
};

struct FunctionDef {
  std::string_view name;  // upper case, without '@'
  int min_args = 0;
  int max_args = 0;
  unsigned flags = 0;
  EagerFn eager = nullptr;
  LazyFn lazy = nullptr;
  std::span<const std::string_view> keywords = {};  // the [KEYWORDS] it accepts
  DWORD formula_flags = 0;                          // FORMULA_* set on a formula that calls it
};

// The registry entry of an @function (name upper case, without '@'), or null.
const FunctionDef* FindFunction(std::string_view name);

enum class NodeKind : unsigned char {
  kConst,      // value
  kVariable,   // slot, name
  kUnary,      // op, kids[0]
  kBinary,     // op, kids[0], kids[1]
  kSubscript,  // kids[0][kids[1]]
  kCall,       // fn, kids = arguments
  kAssign,     // assign, slot, name, kids[0] = value
};

enum class AssignKind : unsigned char { kTemporary, kField, kDefault, kEnvironment };

struct Node {
  NodeKind kind = NodeKind::kConst;
  Op op = Op::kNone;
  AssignKind assign = AssignKind::kTemporary;
  bool deletes_field = false;  // FIELD x := @DeleteField
  int slot = -1;
  const FunctionDef* fn = nullptr;
  std::vector<std::unique_ptr<Node>> kids;
  FormulaValue value;
  std::string name;  // as written
  size_t offset = 0;
  size_t length = 0;
  int depth = 1;  // height of the subtree, bounded by kMaxExpressionDepth
};

enum class StatementKind : unsigned char { kMain, kSelect, kAssign };

struct Statement {
  StatementKind kind = StatementKind::kMain;
  std::unique_ptr<Node> expr;
};

struct Program {
  std::vector<Statement> statements;
  // One slot per distinct variable or field name (case-insensitive), in order of appearance.
  std::vector<std::string> slot_names;
  DWORD flags = 0;
  bool has_main = false;  // at least one main expression
};

// Parses UTF-8 formula text. Returns null and fills *err on failure.
std::shared_ptr<const Program> Parse(std::string_view text, CompileError* err);

}  // namespace platform::formula
