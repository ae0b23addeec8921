/*
 * Turns formula text into a vector of Tokens in one left-to-right pass. Each token holds its kind,
 * its operator, its byte offset and length in the text, and any decoded text or number. Tokenize
 * clears the output and runs a Lexer, which skips whitespace, picks a scanner from each token's
 * first character, and ends with a kEnd token at the text's length. The first malformed token
 * stops the pass: Fail fills the CompileError, when one is given, with ERR_FORMULA_SYNTAX and the
 * token's place. The tokens read so far stay in the vector. A '[' is decided by the previous
 * token: after a value it opens a subscript, otherwise a bracketed keyword or time constant.
 */
#include "platform/formula/formula_lexer.h"

#include <charconv>

#include "platform/base/ascii.h"

namespace platform::formula {
namespace {

// Any byte of 0x80 or above counts, so multibyte characters may appear in names without being
// decoded.
bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$' || c >= 0x80;
}
bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9');
}
bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

class Lexer {
 public:
  Lexer(std::string_view text, std::vector<Token>* out, CompileError* err)
      : s_(text), out_(out), err_(err) {}

  bool Run() {
    while (true) {
      SkipSpace();
      if (pos_ >= s_.size()) break;
      if (!Next()) return false;
    }
    Token end;
    end.kind = Tok::kEnd;
    // The end token sits at the text's length, where errors about incomplete input can point.
    end.offset = s_.size();
    out_->push_back(end);
    return true;
  }

 private:
  void SkipSpace() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        ++pos_;
      } else {
        break;
      }
    }
  }

  bool Fail(size_t offset, size_t length, std::string text) {
    if (err_ != nullptr) {
      err_->status = ERR_FORMULA_SYNTAX;
      err_->offset = offset;
      err_->length = length;
      err_->text = std::move(text);
    }
    return false;
  }

  // True when the previous token ends a value, so that '[' opens a subscript.
  bool AfterValue() const {
    if (out_->empty()) return false;
    switch (out_->back().kind) {
      case Tok::kNumber:
      case Tok::kString:
      case Tok::kName:
      case Tok::kFunction:
      case Tok::kKeyword:
      case Tok::kTime:
      case Tok::kRParen:
      case Tok::kRBracket:
        return true;
      default:
        return false;
    }
  }

  // The length is measured up to pos_, so every caller advances pos_ past the token before pushing
  // it.
  void Push(Tok kind, size_t start, Op op = Op::kNone, std::string text = {}) {
    Token t;
    t.kind = kind;
    t.op = op;
    t.offset = start;
    t.length = pos_ - start;
    t.text = std::move(text);
    out_->push_back(std::move(t));
  }

  bool Next() {
    size_t start = pos_;
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c == '"') return String(start, '"');
    if (c == '{') return String(start, '}');
    // ".5" starts a number, but a lone '.' falls through to Operator and is refused there.
    if (IsDigit(c) || (c == '.' && pos_ + 1 < s_.size() && IsDigit(s_[pos_ + 1]))) {
      return Number(start);
    }
    if (c == '@') {
      ++pos_;
      while (pos_ < s_.size() && IsNameChar(s_[pos_])) ++pos_;
      // An '@' with no name character after it is an error of length 1. Otherwise the function
      // token's text leaves out the '@'.
      if (pos_ == start + 1) return Fail(start, 1, "Missing @Function name after '@'");
      Push(Tok::kFunction, start, Op::kNone, std::string(s_.substr(start + 1, pos_ - start - 1)));
      return true;
    }
    if (IsNameStart(c)) {
      while (pos_ < s_.size() && IsNameChar(s_[pos_])) ++pos_;
      Push(Tok::kName, start, Op::kNone, std::string(s_.substr(start, pos_ - start)));
      return true;
    }
    if (c == '[') return Bracket(start);
    return Operator(start);
  }

  // Returns the text with its escapes removed. A backslash as the last character has nothing to
  // escape and is kept, and the loop then ends without a closing mark and fails. In braces, a
  // backslash before any other character stays, so {C:\dir} keeps it.
  bool String(size_t start, char close) {
    ++pos_;
    std::string text;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == close) {
        ++pos_;
        Push(Tok::kString, start, Op::kNone, std::move(text));
        return true;
      }
      if (c == '\\' && pos_ + 1 < s_.size()) {
        char n = s_[pos_ + 1];
        if (close == '"') {
          // In quoted text a backslash always quotes the next character.
          text.push_back(n);
          pos_ += 2;
          continue;
        }
        // In braces only "\}" and "\\" are escapes, so that paths keep their backslashes.
        if (n == '}' || n == '\\') {
          text.push_back(n);
          pos_ += 2;
          continue;
        }
      }
      text.push_back(c);
      ++pos_;
    }
    return Fail(start, s_.size() - start, "Missing closing quotation mark or brace");
  }

  // The exponent is taken only when digits follow the 'e' and its optional sign, so in "1E" the
  // 'E' is left to start the next token. from_chars must consume every scanned character, and a
  // value beyond double's range, such as "1E999", is refused as invalid.
  bool Number(size_t start) {
    while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      size_t p = pos_ + 1;
      if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
      if (p < s_.size() && IsDigit(s_[p])) {
        pos_ = p;
        while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
      }
    }
    double value = 0;
    std::string_view digits = s_.substr(start, pos_ - start);
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) {
      return Fail(start, digits.size(), "Invalid number constant");
    }
    Push(Tok::kNumber, start);
    out_->back().number = value;
    return true;
  }

  bool Bracket(size_t start) {
    if (AfterValue()) {
      ++pos_;
      Push(Tok::kSubscript, start);
      return true;
    }
    // A '[' that does not follow a value runs to the first ']' with no nesting, and the whole span
    // becomes one token.
    size_t close = s_.find(']', pos_ + 1);
    if (close == std::string_view::npos) {
      return Fail(start, s_.size() - start, "Missing closing bracket ']'");
    }
    std::string_view inside = s_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    // The inside is a keyword when it starts with an ASCII letter or '_' and every character is a
    // name character other than '$'. For example, "[cn]" becomes keyword "CN". Anything else, such
    // as "6/30/97", becomes a time constant's raw text, not checked here.
    bool keyword = !inside.empty() && IsNameStart(inside[0]) && (inside[0] & 0x80) == 0;
    for (char ch : inside) keyword = keyword && IsNameChar(ch) && ch != '$';
    if (keyword) {
      Push(Tok::kKeyword, start, Op::kNone, AsciiUpper(inside));
    } else {
      Push(Tok::kTime, start, Op::kNone, std::string(inside));
    }
    return true;
  }

  // The character at pos_ + k, or NUL past the end.
  char At(size_t k) const { return pos_ + k < s_.size() ? s_[pos_ + k] : '\0'; }

  bool Operator(size_t start) {
    char c = s_[pos_];
    char n = At(1);
    Op op = Op::kNone;
    size_t len = 1;
    // Each operator takes its longest matching spelling, up to three characters. '*' followed by
    // anything else, including '!' without '=', is a plain multiply of length 1. "*=!", "*!=",
    // "*<>" and "*><" all mean permuted not-equal, just as "!=", "=!", "<>" and "><" do
    // unpermuted.
    switch (c) {
      case '+':
        op = Op::kAdd;
        break;
      case '-':
        op = Op::kSub;
        break;
      case '/':
        op = Op::kDiv;
        break;
      case '&':
        op = Op::kAnd;
        break;
      case '|':
        op = Op::kOr;
        break;
      case '*':
        op = Op::kMul;
        len = 2;
        if (n == '+') {
          op = Op::kPermAdd;
        } else if (n == '-') {
          op = Op::kPermSub;
        } else if (n == '*') {
          op = Op::kPermMul;
        } else if (n == '/') {
          op = Op::kPermDiv;
        } else if (n == '=') {
          op = At(2) == '!' ? (len = 3, Op::kPermNe) : Op::kPermEq;
        } else if (n == '!' && At(2) == '=') {
          op = Op::kPermNe;
          len = 3;
        } else if (n == '<') {
          op = At(2) == '>'   ? (len = 3, Op::kPermNe)
               : At(2) == '=' ? (len = 3, Op::kPermLe)
                              : Op::kPermLt;
        } else if (n == '>') {
          op = At(2) == '<'   ? (len = 3, Op::kPermNe)
               : At(2) == '=' ? (len = 3, Op::kPermGe)
                              : Op::kPermGt;
        } else {
          len = 1;
        }
        break;
      case '!':
        op = n == '=' ? (len = 2, Op::kNe) : Op::kNot;
        break;
      case '=':
        op = n == '!' ? (len = 2, Op::kNe) : Op::kEq;
        break;
      case '<':
        op = n == '>' ? (len = 2, Op::kNe) : n == '=' ? (len = 2, Op::kLe) : Op::kLt;
        break;
      case '>':
        op = n == '<' ? (len = 2, Op::kNe) : n == '=' ? (len = 2, Op::kGe) : Op::kGt;
        break;
      case ':':
        // ":=" becomes its own assignment token, while a lone ':' is the list operator.
        if (n == '=') {
          pos_ += 2;
          Push(Tok::kAssign, start);
          return true;
        }
        op = Op::kColon;
        break;
      case '(':
        ++pos_;
        Push(Tok::kLParen, start);
        return true;
      case ')':
        ++pos_;
        Push(Tok::kRParen, start);
        return true;
      case ']':
        ++pos_;
        Push(Tok::kRBracket, start);
        return true;
      case ';':
        ++pos_;
        Push(Tok::kSemicolon, start);
        return true;
      default: {
        size_t clen = 1;
        while (start + clen < s_.size() && (s_[start + clen] & 0xC0) == 0x80) ++clen;
        return Fail(start, clen,
                    "Unexpected character '" + std::string(s_.substr(start, clen)) + "'");
      }
    }
    pos_ += len;
    Push(Tok::kOp, start, op);
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::vector<Token>* out_;
  CompileError* err_;
};

}  // namespace

// Clearing first keeps tokens from an earlier call out of the result.
bool Tokenize(std::string_view text, std::vector<Token>* out, CompileError* err) {
  out->clear();
  return Lexer(text, out, err).Run();
}

}  // namespace platform::formula
