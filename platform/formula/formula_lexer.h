// The formula lexer: turns UTF-8 formula text into tokens with their byte positions.
//
// A '[' is decided here: after a value (a name, constant, ')' or ']') it opens a subscript;
// anywhere else it opens a bracket literal, which is a keyword ("[CN]") when it holds a name and a
// time-date ("[6/30/97]", "[17:30]") otherwise. Pure function of its input; thread-neutral.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/formula/formula.h"

namespace platform::formula {

enum class Tok : unsigned char {
  kEnd,
  kNumber,    // number
  kString,    // text (escapes resolved)
  kName,      // field, variable or reserved word; text as written
  kFunction,  // @Name; text as written, without '@'
  kKeyword,   // [NAME]; text upper-cased, without brackets
  kTime,      // [...] that is not a keyword; text is the inside
  kOp,
  kAssign,  // :=
  kLParen,
  kRParen,
  kSubscript,  // '[' after a value
  kRBracket,
  kSemicolon,
};

enum class Op : unsigned char {
  kNone,
  kAdd,
  kSub,
  kMul,
  kDiv,
  kPermAdd,
  kPermSub,
  kPermMul,
  kPermDiv,
  kEq,
  kNe,
  kLt,
  kGt,
  kLe,
  kGe,
  kPermEq,
  kPermNe,
  kPermLt,
  kPermGt,
  kPermLe,
  kPermGe,
  kColon,
  kNot,
  kAnd,
  kOr,
};

struct Token {
  Tok kind = Tok::kEnd;
  Op op = Op::kNone;
  size_t offset = 0;
  size_t length = 0;
  std::string text;
  double number = 0;
};

// Tokenizes `text`. Returns false and fills *err on an unterminated string or bracket or a
// character that starts no token. The token list always ends with kEnd.
bool Tokenize(std::string_view text, std::vector<Token>* out, CompileError* err);

}  // namespace platform::formula
