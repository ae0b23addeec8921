// Compiling and running the regular expressions of mail-modifier rules.
#include "emailmime/regex_rule.h"

#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include <string>

namespace emailmime {
namespace {

std::string Utf8Of(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

int32_t DigitCount(int32_t n) {
  int32_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

}  // namespace

bool ReplacementFitsPattern(const icu::RegexPattern& pattern, const icu::UnicodeString& replacement,
                            std::string* why) {
  UErrorCode count_status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> counter(pattern.matcher(count_status));
  if (U_FAILURE(count_status) || counter == nullptr) {
    if (why != nullptr) *why = u_errorName(count_status);
    return false;
  }
  const int32_t groups = counter->groupCount();
  const int32_t max_digits = DigitCount(groups);
  const int32_t n = replacement.length();
  auto refuse = [why](std::string text) {
    if (why != nullptr) *why = std::move(text);
    return false;
  };
  for (int32_t i = 0; i < n;) {
    const UChar32 c = replacement.char32At(i);
    i += U16_LENGTH(c);
    if (c == u'\\') {
      if (i < n) i += U16_LENGTH(replacement.char32At(i));
      continue;
    }
    if (c != u'$') continue;
    if (i >= n) return refuse("\"$\" at the end names no group");
    const UChar32 next = replacement.char32At(i);
    if (next == u'{') {
      const int32_t close = replacement.indexOf(u'}', i + 1);
      if (close < 0) return refuse("\"${\" has no closing \"}\"");
      const icu::UnicodeString name = replacement.tempSubStringBetween(i + 1, close);
      UErrorCode status = U_ZERO_ERROR;
      if (name.isEmpty() || pattern.groupNumberFromName(name, status) < 0 || U_FAILURE(status))
        return refuse("the expression has no group named \"" + Utf8Of(name) + "\"");
      i = close + 1;
      continue;
    }
    if (u_charDigitValue(next) < 0) return refuse("\"$\" is not followed by a group number or name");
    int32_t number = 0;
    for (int32_t digits = 0; i < n && digits < max_digits; ++digits) {
      const int32_t v = u_charDigitValue(replacement.char32At(i));
      if (v < 0) break;
      number = number * 10 + v;
      i += U16_LENGTH(replacement.char32At(i));
    }
    if (number > groups) {
      return refuse("the replacement refers to group " + std::to_string(number) +
                    " but the expression has " + std::to_string(groups));
    }
  }
  return true;
}

std::unique_ptr<icu::RegexPattern> CompileRuleExpression(const icu::UnicodeString& expression,
                                                         const icu::UnicodeString& replacement,
                                                         std::string* error) {
  UParseError parse{};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(expression, 0, parse, status));
  if (U_FAILURE(status) || pattern == nullptr) {
    if (error != nullptr) {
      *error = std::string(u_errorName(status));
      if (parse.line > 0 || parse.offset > 0)
        *error += " at line " + std::to_string(parse.line) + " column " +
                  std::to_string(parse.offset);
    }
    return nullptr;
  }
  std::string why;
  if (!ReplacementFitsPattern(*pattern, replacement, &why)) {
    if (error != nullptr) *error = why;
    return nullptr;
  }
  return pattern;
}

ReplaceOutcome RunReplaceAll(const icu::RegexPattern& pattern, const icu::UnicodeString& input,
                             const icu::UnicodeString& replacement, const RegexLimits& limits,
                             icu::UnicodeString* output, std::string* error) {
  if (input.length() > limits.maxInputChars) return ReplaceOutcome::kTooLong;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(input, status));
  if (U_SUCCESS(status)) m->setTimeLimit(limits.timeLimit, status);
  if (U_SUCCESS(status)) m->setStackLimit(limits.stackBytes, status);
  icu::UnicodeString out;
  bool found = false;
  while (U_SUCCESS(status) && m->find(status)) {
    found = true;
    m->appendReplacement(out, replacement, status);
  }
  if (U_SUCCESS(status) && found) m->appendTail(out);
  if (status == U_REGEX_TIME_OUT) return ReplaceOutcome::kTimeOut;
  if (status == U_REGEX_STACK_OVERFLOW) return ReplaceOutcome::kStack;
  if (U_FAILURE(status)) {
    if (error != nullptr) *error = u_errorName(status);
    return ReplaceOutcome::kFailed;
  }
  if (!found) return ReplaceOutcome::kNoMatch;
  *output = std::move(out);
  return ReplaceOutcome::kReplaced;
}

const char* OutcomeName(ReplaceOutcome outcome) {
  switch (outcome) {
    case ReplaceOutcome::kReplaced: return "replaced";
    case ReplaceOutcome::kNoMatch: return "no match";
    case ReplaceOutcome::kTooLong: return "input size limit";
    case ReplaceOutcome::kTimeOut: return "time limit";
    case ReplaceOutcome::kStack: return "stack limit";
    case ReplaceOutcome::kFailed: return "replace failed";
  }
  return "?";
}

}  // namespace emailmime
