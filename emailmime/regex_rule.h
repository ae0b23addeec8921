// The regular expressions of mail-modifier rules, compiled and run with ICU's engine: the stored
// rules rely on its syntax ("(?i)", "$1" and "${name}" in replacements, Unicode-aware \w and \b,
// look-around), so no other engine may stand in for it. Shared by the extension, which runs the
// rules, and by the configuration import, which refuses a rule that would not compile.
//
// Every run makes its own matcher, bounded in time, stack and input length, so a costly rule
// holds no lock and stalls no other thread, and a rule that reaches a bound rewrites nothing.
//
// Thread-safety: a compiled RegexPattern is immutable and may be shared; RunReplaceAll keeps no
// state between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace emailmime {

// The bounds of one run. The time limit is in ICU's match-time units (roughly milliseconds).
struct RegexLimits {
  int32_t timeLimit = 500;
  int32_t stackBytes = 1 << 20;
  int32_t maxInputChars = 4 << 20;  // UTF-16 units: a longer text is not searched
};

// Compiles `expression` with no flags (case-sensitive unless the expression says otherwise) and
// checks that `replacement` names only groups it has. Null on failure, *error then telling why
// with ICU's own words and, for a syntax error, the line and column in the expression.
std::unique_ptr<icu::RegexPattern> CompileRuleExpression(const icu::UnicodeString& expression,
                                                         const icu::UnicodeString& replacement,
                                                         std::string* error);

// True when `replacement` refers only to groups `pattern` has, read as ICU's replace reads it:
// "\" quotes the next character, "$" is followed by a group number (as many digits as the
// largest group number has) or "{name}". *why (may be null) says what is wrong otherwise.
bool ReplacementFitsPattern(const icu::RegexPattern& pattern, const icu::UnicodeString& replacement,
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
ReplaceOutcome RunReplaceAll(const icu::RegexPattern& pattern, const icu::UnicodeString& input,
                             const icu::UnicodeString& replacement, const RegexLimits& limits,
                             icu::UnicodeString* output, std::string* error = nullptr);

// A short name of an outcome for log lines ("time limit", ...).
const char* OutcomeName(ReplaceOutcome outcome);

}  // namespace emailmime
