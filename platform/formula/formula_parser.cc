// Recursive-descent parser of formula text. Binary operators are parsed by precedence climbing
// so that one stack frame serves every binary level; the depth counter bounds the recursion of
// parentheses, calls and prefix operators, and Node::depth bounds the height of the tree (which
// the evaluator recurses along).
#include <algorithm>
#include <unordered_map>

#include "platform/base/ascii.h"
#include "platform/formula/formula_ast.h"
#include "platform/formula/formula_limits.h"
#include "platform/formula/formula_time.h"

namespace platform::formula {
namespace {

// Binding strength of a binary operator; 0 for a token that is not one.
int Precedence(Op op) {
  // Level 1 is '&' and '|' together, 2 the comparisons, 3 additive and 4 multiplicative, so "a & b
  // | c" is "(a & b) | c". Any other operator, including ':' and '!', gets 0, which ends the
  // binary loop in ParseBinary.
  switch (op) {
    case Op::kAnd:
    case Op::kOr:
      return 1;
    case Op::kEq:
    case Op::kNe:
    case Op::kLt:
    case Op::kGt:
    case Op::kLe:
    case Op::kGe:
    case Op::kPermEq:
    case Op::kPermNe:
    case Op::kPermLt:
    case Op::kPermGt:
    case Op::kPermLe:
    case Op::kPermGe:
      return 2;
    case Op::kAdd:
    case Op::kSub:
    case Op::kPermAdd:
    case Op::kPermSub:
      return 3;
    case Op::kMul:
    case Op::kDiv:
    case Op::kPermMul:
    case Op::kPermDiv:
      return 4;
    default:
      return 0;
  }
}

// Callers pass text already put through AsciiUpper, so the comparison is case-insensitive for the
// formula author.
bool IsReserved(const std::string& upper) {
  return upper == "REM" || upper == "SELECT" || upper == "FIELD" || upper == "DEFAULT" ||
         upper == "ENVIRONMENT";
}

using NodePtr = std::unique_ptr<Node>;

// Walks the token vector with the cursor i_, builds Nodes into prog_, and records only the first
// error into err_. Tree building and keyword checking happen in separate passes: the keyword check
// runs on each statement after it has been fully parsed.
class Parser {
 public:
  // Run stops only on a kEnd token, and Peek repeats the last token past the end, so the token
  // list is expected to end with kEnd.
  Parser(std::vector<Token> tokens, Program* prog, CompileError* err)
      : t_(std::move(tokens)), prog_(prog), err_(err) {}

  // Empty statements such as ";;" are skipped, and REM statements are parsed but not stored. At
  // the end a formula that only assigns temporaries, such as "x := 1", fails with
  // ERR_FORMULA_NO_MAIN, because it has no main, SELECT or FIELD statement.
  bool Run() {
    bool has_select = false;
    bool has_field = false;
    while (Peek().kind != Tok::kEnd) {
      if (Peek().kind == Tok::kSemicolon) {
        ++i_;
        continue;
      }
      Statement st;
      if (!ParseStatement(&st)) return false;
      // Each statement must end at ';' or at the end of the formula, so "1 2" fails at the "2".
      if (Peek().kind != Tok::kSemicolon && Peek().kind != Tok::kEnd) {
        return Fail(Peek(), "Missing ';' between statements");
      }
      if (st.expr == nullptr) continue;  // REM
      if (st.kind == StatementKind::kSelect) has_select = true;
      if (st.kind == StatementKind::kMain) prog_->has_main = true;
      if (st.kind == StatementKind::kAssign && st.expr->assign == AssignKind::kField)
        has_field = true;
      // The root is checked with keyword_allowed false, so a bare "[A]" as a statement is
      // rejected; only call arguments may hold keywords.
      if (!CheckKeywords(*st.expr, false)) return false;
      prog_->statements.push_back(std::move(st));
    }
    if (!prog_->has_main && !has_select && !has_field) {
      return Fail(ERR_FORMULA_NO_MAIN, 0, 0, "No main or selection expression in formula");
    }
    return true;
  }

 private:
  // The index is clamped to the last token, so lookahead such as Peek(2) near the end reads the
  // end token instead of leaving the vector.
  const Token& Peek(size_t k = 0) const { return t_[std::min(i_ + k, t_.size() - 1)]; }

  // Only the first failure is recorded; the false returns while the recursion unwinds leave it
  // untouched. Always returns false, so callers can write "return Fail(...)".
  bool Fail(STATUS status, size_t offset, size_t length, std::string text) {
    if (err_ != nullptr && err_->status == NOERROR) {
      err_->status = status;
      err_->offset = offset;
      err_->length = length;
      err_->text = std::move(text);
    }
    return false;
  }
  bool Fail(const Token& t, std::string text) {
    if (t.kind == Tok::kEnd) text = "Incomplete formula: " + text;
    return Fail(ERR_FORMULA_SYNTAX, t.offset, t.length, std::move(text));
  }

  // Counts one nesting level before checking the limit. Each successful caller decrements depth_
  // after its nested parse returns, so depth_ tracks the current recursion.
  bool Enter() {
    if (++depth_ > kMaxExpressionDepth) {
      return Fail(ERR_FORMULA_LIMIT, Peek().offset, Peek().length, "Formula is nested too deeply");
    }
    return true;
  }

  NodePtr Make(NodeKind kind, const Token& at) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    n->offset = at.offset;
    n->length = at.length;
    return n;
  }

  // Records a child and checks the height of the tree.
  bool Adopt(Node* parent, NodePtr kid) {
    // A parent is one higher than its tallest kid. The kid is pushed before the limit check, so it
    // is owned by the parent even when the check fails.
    parent->depth = std::max(parent->depth, kid->depth + 1);
    parent->kids.push_back(std::move(kid));
    if (parent->depth > kMaxExpressionDepth) {
      return Fail(ERR_FORMULA_LIMIT, parent->offset, parent->length,
                  "Formula is nested too deeply");
    }
    return true;
  }

  // Slots are case-insensitive and keep the first spelling seen. In "x := 1; X" both names get
  // slot 0, and slot_names holds "x".
  int Slot(const std::string& name) {
    std::string key = AsciiUpper(name);
    auto it = slots_.find(key);
    if (it != slots_.end()) return it->second;
    int slot = static_cast<int>(prog_->slot_names.size());
    prog_->slot_names.push_back(name);
    slots_.emplace(std::move(key), slot);
    return slot;
  }

  // The size check comes first, so words of a different length are not uppercased.
  bool IsWord(const Token& t, std::string_view upper) const {
    return t.kind == Tok::kName && t.text.size() == upper.size() && AsciiUpper(t.text) == upper;
  }

  // REM consumes its text constant and leaves st->expr null, which Run treats as nothing to store.
  // A statement counts as kAssign only when its root node is an assignment.
  bool ParseStatement(Statement* st) {
    const Token& t = Peek();
    if (IsWord(t, "REM")) {
      ++i_;
      if (Peek().kind != Tok::kString)
        return Fail(Peek(), "REM must be followed by a text constant");
      ++i_;
      return true;
    }
    if (IsWord(t, "SELECT")) {
      ++i_;
      st->kind = StatementKind::kSelect;
      prog_->flags |= FORMULA_HAS_SELECT;
      return ParseExpr(true, &st->expr);
    }
    if (!ParseExpr(true, &st->expr)) return false;
    st->kind = st->expr->kind == NodeKind::kAssign ? StatementKind::kAssign : StatementKind::kMain;
    return true;
  }

  // expr := [FIELD|DEFAULT|ENVIRONMENT] name ':=' expr | binary
  bool ParseExpr(bool statement_level, NodePtr* out) {
    if (!Enter()) return false;
    bool ok = ParseExprInner(statement_level, out);
    --depth_;
    return ok;
  }

  // FIELD, DEFAULT and ENVIRONMENT need a name and ':=' as the next two tokens. FIELD may also
  // appear inside an expression, as in "@F(FIELD x := 1)", while DEFAULT and ENVIRONMENT may only
  // start a statement. Anything else that is not "name :=" is parsed as a binary chain from the
  // lowest level.
  bool ParseExprInner(bool statement_level, NodePtr* out) {
    const Token& t = Peek();
    if (t.kind == Tok::kName) {
      std::string upper = AsciiUpper(t.text);
      if (upper == "FIELD" || upper == "DEFAULT" || upper == "ENVIRONMENT") {
        if (Peek(1).kind != Tok::kName || Peek(2).kind != Tok::kAssign) {
          return Fail(t, upper + " must be followed by a name and ':='");
        }
        if (upper != "FIELD" && !statement_level) {
          return Fail(t, upper + " is only allowed at the start of a statement");
        }
        AssignKind kind = upper == "FIELD"     ? AssignKind::kField
                          : upper == "DEFAULT" ? AssignKind::kDefault
                                               : AssignKind::kEnvironment;
        // Only the prefix word is consumed here; ParseAssignment consumes the name and ':='.
        ++i_;
        return ParseAssignment(kind, out);
      }
      if (Peek(1).kind == Tok::kAssign) {
        if (IsReserved(upper)) return Fail(t, "Reserved word " + t.text + " cannot be assigned");
        return ParseAssignment(AssignKind::kTemporary, out);
      }
    }
    return ParseBinary(1, out);
  }

  // The caller guarantees that the name is at Peek() and ':=' at Peek(1). The value goes through
  // ParseExpr, so assignments chain to the right: "x := y := 1" assigns y first and nests it under
  // x. Because statement_level is false there, "x := DEFAULT y := 1" fails.
  bool ParseAssignment(AssignKind kind, NodePtr* out) {
    const Token& name = Peek();
    if (IsReserved(AsciiUpper(name.text)))
      return Fail(name, "Reserved word " + name.text + " cannot be assigned");
    NodePtr n = Make(NodeKind::kAssign, name);
    n->assign = kind;
    n->name = name.text;
    n->slot = Slot(name.text);
    i_ += 2;  // name and ':='
    NodePtr value;
    if (!ParseExpr(false, &value)) return false;
    // Marks a deleting assignment only for a FIELD target; for the other kinds deletes_field is
    // set false.
    if (value->kind == NodeKind::kCall && value->fn->name == "DELETEFIELD") {
      n->deletes_field = kind == AssignKind::kField;
    }
    if (kind == AssignKind::kField) prog_->flags |= FORMULA_MODIFIES_NOTE;
    if (kind == AssignKind::kEnvironment) prog_->flags |= FORMULA_MODIFIES_ENVIRONMENT;
    if (!Adopt(n.get(), std::move(value))) return false;
    *out = std::move(n);
    return true;
  }

  // Precedence climbing over the binary levels; '!' is a prefix at the logical level, so
  // "!x = y" is "!(x = y)".
  bool ParseBinary(int min_prec, NodePtr* out) {
    NodePtr left;
    if (Peek().kind == Tok::kOp && Peek().op == Op::kNot) {
      const Token& bang = Peek();
      ++i_;
      // Chains such as "!!!!x" recurse here without going through ParseExpr, so they need their
      // own depth count.
      if (!Enter()) return false;
      NodePtr operand;
      bool ok = ParseBinary(2, &operand);
      --depth_;
      if (!ok) return false;
      left = Make(NodeKind::kUnary, bang);
      left->op = Op::kNot;
      if (!Adopt(left.get(), std::move(operand))) return false;
    } else if (!ParseUnary(&left)) {
      return false;
    }
    while (Peek().kind == Tok::kOp) {
      const Token& op = Peek();
      int prec = Precedence(op.op);
      // A token of level 0, such as ':', or a weaker operator than min_prec ends this level and is
      // left for an outer caller.
      if (prec == 0 || prec < min_prec) break;
      ++i_;
      NodePtr right;
      // For "8 / 4 / 2" the right side is parsed at level 5 and stops before the second '/'. This
      // gives "(8 / 4) / 2" = 1.
      if (!ParseBinary(prec + 1, &right)) return false;
      NodePtr n = Make(NodeKind::kBinary, op);
      n->op = op.op;
      if (!Adopt(n.get(), std::move(left)) || !Adopt(n.get(), std::move(right))) return false;
      left = std::move(n);
    }
    *out = std::move(left);
    return true;
  }

  // Prefix '+' and '-' bind tighter than the binary operators but looser than ':'. For example,
  // "-1:2" is "-(1:2)" and "a * -b" is "a * (-b)". Repeated signs recurse and are bounded by
  // Enter.
  bool ParseUnary(NodePtr* out) {
    const Token& t = Peek();
    if (t.kind == Tok::kOp && (t.op == Op::kSub || t.op == Op::kAdd)) {
      ++i_;
      if (!Enter()) return false;
      NodePtr operand;
      bool ok = ParseUnary(&operand);
      --depth_;
      if (!ok) return false;
      NodePtr n = Make(NodeKind::kUnary, t);
      n->op = t.op;
      if (!Adopt(n.get(), std::move(operand))) return false;
      *out = std::move(n);
      return true;
    }
    return ParseList(out);
  }

  // ':' binds tighter than every prefix and binary operator, and its operands are postfix
  // expressions. For example, "1 + 2:3" is "1 + (2:3)", and "1:2:3" groups as "(1:2):3".
  bool ParseList(NodePtr* out) {
    NodePtr left;
    if (!ParsePostfix(&left)) return false;
    while (Peek().kind == Tok::kOp && Peek().op == Op::kColon) {
      const Token& op = Peek();
      ++i_;
      NodePtr right;
      if (!ParsePostfix(&right)) return false;
      NodePtr n = Make(NodeKind::kBinary, op);
      n->op = Op::kColon;
      if (!Adopt(n.get(), std::move(left)) || !Adopt(n.get(), std::move(right))) return false;
      left = std::move(n);
    }
    *out = std::move(left);
    return true;
  }

  // Subscripts bind before ':', so "a:b[2]" is "a:(b[2])". They can repeat, as in "x[1][2]", and
  // the index is a full expression.
  bool ParsePostfix(NodePtr* out) {
    NodePtr base;
    if (!ParsePrimary(&base)) return false;
    while (Peek().kind == Tok::kSubscript) {
      const Token& open = Peek();
      ++i_;
      NodePtr index;
      if (!ParseExpr(false, &index)) return false;
      if (Peek().kind != Tok::kRBracket) return Fail(Peek(), "Missing ']' after subscript");
      ++i_;
      NodePtr n = Make(NodeKind::kSubscript, open);
      if (!Adopt(n.get(), std::move(base)) || !Adopt(n.get(), std::move(index))) return false;
      base = std::move(n);
    }
    *out = std::move(base);
    return true;
  }

  // Keyword tokens become text constants marked as keywords and are validated later by
  // CheckKeywords. Parentheses reparse with statement_level false, so "(FIELD x := 1)" is accepted
  // and "(DEFAULT x := 1)" is not.
  bool ParsePrimary(NodePtr* out) {
    const Token& t = Peek();
    switch (t.kind) {
      case Tok::kNumber: {
        ++i_;
        *out = Make(NodeKind::kConst, t);
        (*out)->value = FormulaValue::Number(t.number);
        return true;
      }
      case Tok::kString: {
        ++i_;
        *out = Make(NodeKind::kConst, t);
        (*out)->value = FormulaValue::Text(t.text);
        return true;
      }
      case Tok::kKeyword: {
        ++i_;
        *out = Make(NodeKind::kConst, t);
        (*out)->value = FormulaValue::Text(t.text);
        (*out)->value.keyword = true;
        return true;
      }
      // A time constant is parsed at compile time. The cursor advances only on success, so a bad
      // constant is reported at its own position.
      case Tok::kTime: {
        TIMEDATE td;
        if (!ParseTimeText(t.text, &td))
          return Fail(t, "Invalid time or date constant [" + t.text + "]");
        ++i_;
        *out = Make(NodeKind::kConst, t);
        (*out)->value = FormulaValue::Time(td);
        return true;
      }
      case Tok::kName: {
        // Reserved words used as values, such as "SELECT" in the middle of an expression, are
        // rejected here.
        if (IsReserved(AsciiUpper(t.text)))
          return Fail(t, "Reserved word " + t.text + " is not valid here");
        ++i_;
        *out = Make(NodeKind::kVariable, t);
        (*out)->name = t.text;
        (*out)->slot = Slot(t.text);
        return true;
      }
      case Tok::kFunction:
        return ParseCall(out);
      case Tok::kLParen: {
        ++i_;
        if (!ParseExpr(false, out)) return false;
        if (Peek().kind != Tok::kRParen) return Fail(Peek(), "Missing ')'");
        ++i_;
        return true;
      }
      default:
        return Fail(t, "Expected a value, name or @Function");
    }
  }

  // The function is looked up by its uppercased text. A call without parentheses has zero
  // arguments, and so does "@F()". Arguments are separated by ';'.
  bool ParseCall(NodePtr* out) {
    const Token& t = Peek();
    const FunctionDef* fn = FindFunction(AsciiUpper(t.text));
    if (fn == nullptr) {
      return Fail(ERR_FORMULA_UNKNOWN_FUNCTION, t.offset, t.length,
                  "Unknown @Function: @" + t.text);
    }
    ++i_;
    NodePtr n = Make(NodeKind::kCall, t);
    n->fn = fn;
    n->name = std::string("@").append(t.text);  // as written, for messages
    // The function's flags are merged into the program as soon as the name is found, before its
    // arguments are checked.
    prog_->flags |= fn->formula_flags;
    if (Peek().kind == Tok::kLParen) {
      ++i_;
      if (Peek().kind == Tok::kRParen) {
        ++i_;
      } else {
        while (true) {
          // Checked before each argument is parsed, so up to kMaxArguments arguments are accepted
          // and one more fails.
          if (n->kids.size() >= kMaxArguments) {
            return Fail(ERR_FORMULA_LIMIT, t.offset, t.length, "Too many arguments for " + n->name);
          }
          NodePtr arg;
          if (!ParseExpr(false, &arg)) return false;
          if (!Adopt(n.get(), std::move(arg))) return false;
          if (Peek().kind == Tok::kSemicolon) {
            ++i_;
            continue;
          }
          if (Peek().kind == Tok::kRParen) {
            ++i_;
            break;
          }
          return Fail(Peek(), "Missing ';' or ')' in the arguments of " + n->name);
        }
      }
    }
    // Arity is checked after all arguments are parsed.
    int count = static_cast<int>(n->kids.size());
    if (count < fn->min_args || count > fn->max_args) {
      return Fail(t, "Wrong number of arguments for " + n->name);
    }
    // @If takes condition/value pairs plus one else value, so its argument count must be odd. For
    // example, 3 or 5 arguments pass and 4 fails.
    if (fn->name == "IF" && count % 2 == 0) {
      return Fail(t, "@If needs a condition and a value for each branch, then an else value");
    }
    // Flagged functions take the first argument as a field name, which must be a bare name like
    // "Subject", not an expression.
    if ((fn->flags & kBareNameArg) != 0 && n->kids[0]->kind != NodeKind::kVariable) {
      return Fail(t, n->name + " requires a field name");
    }
    *out = std::move(n);
    return true;
  }

  // Keywords are only valid as arguments of the functions that take them (alone or as a list
  // "[A]:[B]").
  static bool IsKeywordList(const Node& n) {
    if (n.kind == NodeKind::kConst) return n.value.keyword;
    return n.kind == NodeKind::kBinary && n.op == Op::kColon && IsKeywordList(*n.kids[0]) &&
           IsKeywordList(*n.kids[1]);
  }

  // Reached only for keyword lists, so inner nodes are ':' and leaves are keyword constants. Each
  // keyword's text is compared byte for byte against the call's allowed list.
  bool CheckKeywordArg(const Node& call, const Node& arg) {
    if (arg.kind == NodeKind::kBinary) {
      return CheckKeywordArg(call, *arg.kids[0]) && CheckKeywordArg(call, *arg.kids[1]);
    }
    const std::string& kw = arg.value.text[0];
    for (std::string_view allowed : call.fn->keywords) {
      if (allowed == kw) return true;
    }
    return Fail(ERR_FORMULA_SYNTAX, arg.offset, arg.length,
                "Keyword [" + kw + "] is not valid for " + call.name);
  }

  // Only the direct arguments of a call may be keyword lists. A keyword nested deeper, as in
  // "@F([A] + 1)", reaches the check through the '+' node and fails.
  bool CheckKeywords(const Node& n, bool keyword_allowed) {
    if (n.kind == NodeKind::kConst && n.value.keyword && !keyword_allowed) {
      return Fail(ERR_FORMULA_SYNTAX, n.offset, n.length,
                  "Keyword [" + n.value.text[0] + "] is not valid here");
    }
    for (const auto& kid : n.kids) {
      if (n.kind == NodeKind::kCall && IsKeywordList(*kid)) {
        if (!CheckKeywordArg(n, *kid)) return false;
        continue;
      }
      if (!CheckKeywords(*kid, false)) return false;
    }
    return true;
  }

  std::vector<Token> t_;
  // Index of the next unread token.
  size_t i_ = 0;
  // Current nesting counted by Enter and undone by each caller.
  int depth_ = 0;
  Program* prog_;
  CompileError* err_;
  // Maps uppercased names to their slot in prog_->slot_names.
  std::unordered_map<std::string, int> slots_;
};

}  // namespace

// With a null err the error is written to a local copy and discarded. The error is reset first, so
// a stale status cannot block Fail from recording the first error. Any failure returns null.
std::shared_ptr<const Program> Parse(std::string_view text, CompileError* err) {
  CompileError local;
  CompileError* e = err != nullptr ? err : &local;
  *e = CompileError{};
  // The length limit is checked before tokenizing, so oversize text is never scanned.
  if (text.size() > kMaxFormulaBytes) {
    e->status = ERR_FORMULA_LIMIT;
    e->text = "Formula is too long";
    return nullptr;
  }
  std::vector<Token> tokens;
  if (!Tokenize(text, &tokens, e)) return nullptr;
  auto prog = std::make_shared<Program>();
  Parser parser(std::move(tokens), prog.get(), e);
  if (!parser.Run()) {
    // Ensures that a failed parse never reports NOERROR.
    if (e->status == NOERROR) e->status = ERR_FORMULA_SYNTAX;
    return nullptr;
  }
  return prog;
}

}  // namespace platform::formula
