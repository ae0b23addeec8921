// The regular expressions of mail-modifier rules, compiled and run with ICU's engine: the stored
// rules rely on its syntax ("(?i)", "$1" and "${name}" in replacements, Unicode-aware \w and \b,
// look-around), so no other engine may stand in for it. Shared by the extension, which runs the
// rules, and by the configuration import, which refuses a rule that would not compile.
//
// Every run makes its own matcher (a clone of the compiled expression), bounded in time, stack
// and input length, so a costly rule holds no lock and stalls no other thread, and a rule that
// reaches a bound rewrites nothing.
//
// The engine is reached through ICU's C interface to it (uregex), from ICU's i18n library loaded
// by the first expression compiled: most processes (a `zoza sign` in a mail pipe) meet no
// modifier and should not pay for mapping that library (see platform/text/collation.h).
//
// Thread-safety: a compiled RulePattern is immutable and may be shared; RunReplaceAll keeps no
// state between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <unicode/unistr.h>

struct URegularExpression;

namespace emailmime {

// One compiled expression.
class RulePattern {
 public:
  explicit RulePattern(URegularExpression* re) : re_(re) {}
  ~RulePattern();
  RulePattern(const RulePattern&) = delete;
  RulePattern& operator=(const RulePattern&) = delete;
  int32_t GroupCount() const;
  // The number of the group named `name`, or -1.
  int32_t GroupNumberFromName(const icu::UnicodeString& name) const;
  const URegularExpression* get() const { return re_; }

 private:
  URegularExpression* re_;
};

// The bounds of one run. The time limit is in ICU's match-time units (roughly milliseconds).
struct RegexLimits {
  int32_t timeLimit = 500;
  int32_t stackBytes = 1 << 20;
  int32_t maxInputChars = 4 << 20;  // UTF-16 units: a longer text is not searched
};

// Compiles `expression` with no flags (case-sensitive unless the expression says otherwise) and
// checks that `replacement` names only groups it has. Null on failure, *error then telling why
// with ICU's own words and, for a syntax error, the line and column in the expression.
std::unique_ptr<RulePattern> CompileRuleExpression(const icu::UnicodeString& expression,
                                                   const icu::UnicodeString& replacement,
                                                   std::string* error);

// True when `replacement` refers only to groups `pattern` has, read as ICU's replace reads it:
// "\" quotes the next character, "$" is followed by a group number (as many digits as the
// largest group number has) or "{name}". *why (may be null) says what is wrong otherwise.
bool ReplacementFitsPattern(const RulePattern& pattern, const icu::UnicodeString& replacement,
                            std::string* why);

enum class ReplaceOutcome {
  kReplaced,  // *output holds the rewritten text
  kNoMatch,   // nothing matched
  kTooLong,   // the input is longer than the limit: not searched
  kTimeOut,   // the time limit was reached
  kStack,     // the stack limit was reached
  kFailed,    // ICU failed otherwise (*error says how)
};

// Replaces every match of `pattern` in `input` by `replacement` into *output. On any outcome
// but kReplaced *output is left alone. *error (may be null) gets ICU's error name on failure.
ReplaceOutcome RunReplaceAll(const RulePattern& pattern, const icu::UnicodeString& input,
                             const icu::UnicodeString& replacement, const RegexLimits& limits,
                             icu::UnicodeString* output, std::string* error = nullptr);

// A short name of an outcome for log lines ("time limit", ...).
const char* OutcomeName(ReplaceOutcome outcome);

}  // namespace emailmime
