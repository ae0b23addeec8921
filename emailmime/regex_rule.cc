// Compiling and running the regular expressions of mail-modifier rules.
#include "emailmime/regex_rule.h"

#include <unicode/uchar.h>
#include <unicode/uregex.h>
#include <unicode/utypes.h>

#include <string>
#include <vector>

#include "platform/os/library.h"

namespace emailmime {
namespace {

// clang-format off
#define Z_REGEX_FUNCTIONS(X) \
  X(uregex_open) X(uregex_close) X(uregex_clone) X(uregex_setText) X(uregex_setTimeLimit) \
  X(uregex_setStackLimit) X(uregex_findNext) X(uregex_replaceAll) X(uregex_groupCount) \
  X(uregex_groupNumberFromName)
// clang-format on
Z_ON_DEMAND_LIBRARY(RegexFunctions, Z_ICU_I18N_SONAME, Z_REGEX_FUNCTIONS)

const RegexFunctions* Icu() {
  // Returns the loaded function table only when loading reported NOERROR, so a null result stands
  // for any load failure; CompileRuleExpression turns that into an error message.
  const auto& loaded = RegexFunctionsLibrary();
  return loaded.status == platform::NOERROR ? &loaded.functions : nullptr;
}

// Used only to quote a group name inside a refusal message, which is a std::string.
std::string Utf8Of(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Counts decimal digits, at least one: 0 and 9 give 1, 12 gives 2 (12 becomes 1, d becomes 2).
// This is the most digits a "$" reference may take.
int32_t DigitCount(int32_t n) {
  int32_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// A matcher of its own for one run, closed on every path.
struct Matcher {
  // The clone made for one run. It stays null when cloning fails, so the destructor closes only a
  // real matcher.
  URegularExpression* re = nullptr;
  ~Matcher() {
    if (re != nullptr) Icu()->uregex_close(re);
  }
};

}  // namespace

// A pattern exists only once the library is loaded.
RulePattern::~RulePattern() {
  // Copying is deleted, so each RulePattern closes its own compiled expression exactly once.
  Icu()->uregex_close(re_);
}

int32_t RulePattern::GroupCount() const {
  UErrorCode status = U_ZERO_ERROR;
  // An ICU error counts as no groups, and then only "$0" passes ReplacementFitsPattern.
  const int32_t n = Icu()->uregex_groupCount(re_, &status);
  return U_SUCCESS(status) ? n : 0;
}

int32_t RulePattern::GroupNumberFromName(const icu::UnicodeString& name) const {
  UErrorCode status = U_ZERO_ERROR;
  // ICU reports an unknown name as an error, so it comes back as -1, the value
  // ReplacementFitsPattern refuses.
  const int32_t n =
      Icu()->uregex_groupNumberFromName(re_, name.getBuffer(), name.length(), &status);
  return U_SUCCESS(status) ? n : -1;
}

bool ReplacementFitsPattern(const RulePattern& pattern, const icu::UnicodeString& replacement,
                            std::string* why) {
  const int32_t groups = pattern.GroupCount();
  // With 12 groups, "$123" reads as group 12 followed by the text "3". With one group, "$12" is
  // group 1 followed by "2".
  const int32_t max_digits = DigitCount(groups);
  const int32_t n = replacement.length();
  auto refuse = [why](std::string text) {
    if (why != nullptr) *why = std::move(text);
    return false;
  };
  // Walks the replacement by code point, so a surrogate pair is never split. `i` always points
  // past the character just read.
  for (int32_t i = 0; i < n;) {
    const UChar32 c = replacement.char32At(i);
    i += U16_LENGTH(c);
    if (c == u'\\') {
      // The quoted character is skipped whatever it is, "$" included. A "\" at the very end quotes
      // nothing and is accepted.
      if (i < n) i += U16_LENGTH(replacement.char32At(i));
      continue;
    }
    if (c != u'$') continue;
    if (i >= n) return refuse("\"$\" at the end names no group");
    const UChar32 next = replacement.char32At(i);
    if (next == u'{') {
      // `i` is at the "{", so the search for "}" starts after it. The name is the text between
      // them, and "${}" is refused as empty.
      const int32_t close = replacement.indexOf(u'}', i + 1);
      if (close < 0) return refuse("\"${\" has no closing \"}\"");
      const icu::UnicodeString name = replacement.tempSubStringBetween(i + 1, close);
      if (name.isEmpty() || pattern.GroupNumberFromName(name) < 0)
        return refuse("the expression has no group named \"" + Utf8Of(name) + "\"");
      i = close + 1;
      continue;
    }
    if (u_charDigitValue(next) < 0)
      return refuse("\"$\" is not followed by a group number or name");
    int32_t number = 0;
    // Reads digits greedily, stopping at the first non-digit or after max_digits of them.
    for (int32_t digits = 0; i < n && digits < max_digits; ++digits) {
      const int32_t v = u_charDigitValue(replacement.char32At(i));
      if (v < 0) break;
      number = number * 10 + v;
      i += U16_LENGTH(replacement.char32At(i));
    }
    // "$0" always passes, since 0 is never more than `groups`.
    if (number > groups) {
      return refuse("the replacement refers to group " + std::to_string(number) +
                    " but the expression has " + std::to_string(groups));
    }
  }
  return true;
}

std::unique_ptr<RulePattern> CompileRuleExpression(const icu::UnicodeString& expression,
                                                   const icu::UnicodeString& replacement,
                                                   std::string* error) {
  const RegexFunctions* icu = Icu();
  if (icu == nullptr) {
    if (error != nullptr)
      *error =
          "ICU's regular expression library could not be loaded: " + RegexFunctionsLibrary().error;
    return nullptr;
  }
  // Zeroed so that a failure reporting no position adds no "at line" text.
  UParseError parse{};
  UErrorCode status = U_ZERO_ERROR;
  URegularExpression* re =
      icu->uregex_open(expression.getBuffer(), expression.length(), 0, &parse, &status);
  if (U_FAILURE(status) || re == nullptr) {
    if (re != nullptr) icu->uregex_close(re);
    if (error != nullptr) {
      *error = std::string(u_errorName(status));
      if (parse.line > 0 || parse.offset > 0)
        *error +=
            " at line " + std::to_string(parse.line) + " column " + std::to_string(parse.offset);
    }
    return nullptr;
  }
  // The pattern owns `re` from here on, so refusing the replacement below closes it when `pattern`
  // goes out of scope.
  auto pattern = std::make_unique<RulePattern>(re);
  std::string why;
  if (!ReplacementFitsPattern(*pattern, replacement, &why)) {
    if (error != nullptr) *error = why;
    return nullptr;
  }
  return pattern;
}

ReplaceOutcome RunReplaceAll(const RulePattern& pattern, const icu::UnicodeString& input,
                             const icu::UnicodeString& replacement, const RegexLimits& limits,
                             icu::UnicodeString* output, std::string* error) {
  // Checked first, so an overlong text costs no clone and is never searched.
  if (input.length() > limits.maxInputChars) return ReplaceOutcome::kTooLong;
  const RegexFunctions* icu = Icu();
  UErrorCode status = U_ZERO_ERROR;
  Matcher m;
  // The run uses a clone, so the shared pattern's matcher state is never touched. Each later step
  // runs only while `status` is still a success.
  m.re = icu->uregex_clone(pattern.get(), &status);
  if (U_SUCCESS(status)) icu->uregex_setText(m.re, input.getBuffer(), input.length(), &status);
  if (U_SUCCESS(status)) icu->uregex_setTimeLimit(m.re, limits.timeLimit, &status);
  if (U_SUCCESS(status)) icu->uregex_setStackLimit(m.re, limits.stackBytes, &status);
  // A text without a match is found out without building a copy of it.
  const bool found = U_SUCCESS(status) && icu->uregex_findNext(m.re, &status);
  std::vector<UChar> out;
  int32_t length = 0;
  if (U_SUCCESS(status) && found) {
    // The result is seldom much longer than the text: one pass, a second only when it is.
    out.resize(static_cast<size_t>(input.length()) * 2 + replacement.length() + 256);
    length = icu->uregex_replaceAll(m.re, replacement.getBuffer(), replacement.length(), out.data(),
                                    static_cast<int32_t>(out.size()), &status);
    // On overflow ICU returns the length it needs. One more unit leaves room for the terminator,
    // and the second call then fits.
    if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING) {
      status = U_ZERO_ERROR;
      out.resize(static_cast<size_t>(length) + 1);
      length = icu->uregex_replaceAll(m.re, replacement.getBuffer(), replacement.length(),
                                      out.data(), static_cast<int32_t>(out.size()), &status);
    }
  }
  // Time and stack failures are checked before the general U_FAILURE case, which would otherwise
  // report them as kFailed.
  if (status == U_REGEX_TIME_OUT) return ReplaceOutcome::kTimeOut;
  if (status == U_REGEX_STACK_OVERFLOW) return ReplaceOutcome::kStack;
  if (U_FAILURE(status)) {
    if (error != nullptr) *error = u_errorName(status);
    return ReplaceOutcome::kFailed;
  }
  if (!found) return ReplaceOutcome::kNoMatch;
  *output = icu::UnicodeString(out.data(), length);
  return ReplaceOutcome::kReplaced;
}

const char* OutcomeName(ReplaceOutcome outcome) {
  switch (outcome) {
    case ReplaceOutcome::kReplaced:
      return "replaced";
    case ReplaceOutcome::kNoMatch:
      return "no match";
    case ReplaceOutcome::kTooLong:
      return "input size limit";
    case ReplaceOutcome::kTimeOut:
      return "time limit";
    case ReplaceOutcome::kStack:
      return "stack limit";
    case ReplaceOutcome::kFailed:
      return "replace failed";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

}  // namespace emailmime
