// The mail-modifier expressions: replacements checked against the groups of their expression,
// ICU's syntax and meaning, and the bounds that stop a costly expression.
#include "emailmime/regex_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace emailmime {
namespace {

// Test literals are UTF-8 and ICU works in UTF-16, so every string goes through here.
icu::UnicodeString U(const char* s) {
  return icu::UnicodeString::fromUTF8(s);
}
std::string Utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

TEST(RegexRule, ReplacementsMayNameOnlyGroupsTheExpressionHas) {
  struct Case {
    const char* expression;
    const char* replacement;
    bool fits;
  };
  // Each case is compiled with its replacement, and `fits` is whether that compile succeeds.
  for (Case c :
       {Case{"^(.*)$", "[Acme] $1", true}, Case{"a", "$0", true}, Case{"(a)(b)", "$2$1", true},
        Case{"(?<word>\\w+)", "<${word}>", true},
        Case{"a", "costs \\$5", true},  // a quoted "$" is text
        Case{"(a)", "$12", true},       // group 1, then the text "2"
        Case{"(a)", "$2", false}, Case{"a", "$1", false}, Case{"(?<word>\\w+)", "${other}", false},
        Case{"a", "${word", false}, Case{"a", "costs $", false}, Case{"a", "$x", false}}) {
    std::string error;
    const bool compiled =
        CompileRuleExpression(U(c.expression), U(c.replacement), &error) != nullptr;
    EXPECT_EQ(compiled, c.fits) << c.expression << " / " << c.replacement << ": " << error;
    if (!c.fits) {
      EXPECT_FALSE(error.empty());
    }
    // Whatever is accepted, ICU's replace accepts too.
    if (compiled) {
      // The first pattern was discarded after the null check, so it is compiled again for a run
      // over "ab word" with default limits.
      auto p = CompileRuleExpression(U(c.expression), U(c.replacement), &error);
      icu::UnicodeString out;
      EXPECT_NE(RunReplaceAll(*p, U("ab word"), U(c.replacement), {}, &out),
                ReplaceOutcome::kFailed)
          << c.replacement;
    }
  }
}

TEST(RegexRule, ASyntaxErrorIsReportedWithIcusNameAndPosition) {
  std::string error;
  // The unclosed parenthesis is on the expression's second line, which the error must name.
  EXPECT_EQ(CompileRuleExpression(U("ok\n(unclosed"), U(""), &error), nullptr);
  EXPECT_NE(error.find("U_REGEX_MISMATCHED_PAREN"), std::string::npos) << error;
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
}

TEST(RegexRule, IcuSyntaxAndMeaning) {
  struct Case {
    const char* expression;
    const char* replacement;
    const char* input;
    // A null output means the run must report kNoMatch and leave `out` as it was.
    const char* output;  // null: no match
  };
  for (Case c : {
           Case{"acme widget", "Acme Widget", "an acme widget, two acme widgets",
                "an Acme Widget, two Acme Widgets"},
           Case{"acme widget", "Acme Widget", "ACME WIDGET", nullptr},  // case-sensitive
           Case{"(?i)acme widget", "Acme Widget", "ACME WIDGET", "Acme Widget"},
           Case{"^(?!\\[Acme\\])(.*)$", "[Acme] $1", "Quote", "[Acme] Quote"},
           Case{"^(?!\\[Acme\\])(.*)$", "[Acme] $1", "[Acme] Quote", nullptr},
           Case{"\\bstraße\\b", "Straße", "die straße.", "die Straße."},  // Unicode \b and \w
           Case{"(\\w+)@(\\w+)", "$2 at $1", "jörg@acme", "acme at jörg"},
           Case{"(?<=Re: )x", "y", "Re: x x", "Re: y x"},
       }) {
    std::string error;
    auto p = CompileRuleExpression(U(c.expression), U(c.replacement), &error);
    ASSERT_NE(p, nullptr) << c.expression << ": " << error;
    // Preset so that a run with no match can be seen to leave *output alone.
    icu::UnicodeString out = U("untouched");
    const ReplaceOutcome r = RunReplaceAll(*p, U(c.input), U(c.replacement), {}, &out);
    if (c.output == nullptr) {
      EXPECT_EQ(r, ReplaceOutcome::kNoMatch) << c.expression << " on " << c.input;
      EXPECT_EQ(Utf8(out), "untouched");
    } else {
      EXPECT_EQ(r, ReplaceOutcome::kReplaced) << c.expression << " on " << c.input;
      EXPECT_EQ(Utf8(out), c.output);
    }
  }
}

TEST(RegexRule, ACostlyExpressionStopsAtItsBoundsAndRewritesNothing) {
  std::string error;
  // The group nests "a+" inside "+", and no input here holds a "b", so every way of splitting the
  // run of "a"s is tried.
  auto catastrophic = CompileRuleExpression(U("(a+)+b"), U("x"), &error);
  ASSERT_NE(catastrophic, nullptr);
  icu::UnicodeString out = U("untouched");
  RegexLimits limits;
  limits.timeLimit = 50;
  // Exponential backtracking over a short text: the time bound ends it.
  EXPECT_EQ(RunReplaceAll(*catastrophic, icu::UnicodeString(40, U'a', 40), U("x"), limits, &out),
            ReplaceOutcome::kTimeOut);
  EXPECT_EQ(Utf8(out), "untouched");
  // Over a 1 MB body its backtracking state runs into the stack bound first, not into the
  // process's stack.
  const icu::UnicodeString body = icu::UnicodeString(1 << 20, U'a', 1 << 20);
  // The default limits search this body because it is under 4 << 20 units, so the stack bound is
  // what stops it.
  EXPECT_EQ(RunReplaceAll(*catastrophic, body, U("x"), RegexLimits{}, &out),
            ReplaceOutcome::kStack);
  EXPECT_EQ(Utf8(out), "untouched");

  // A 1000-unit bound refuses the 1 << 20-unit body before any search, even for an expression as
  // simple as "a".
  limits.maxInputChars = 1000;
  auto simple = CompileRuleExpression(U("a"), U("b"), &error);
  EXPECT_EQ(RunReplaceAll(*simple, body, U("b"), limits, &out), ReplaceOutcome::kTooLong);
  EXPECT_EQ(Utf8(out), "untouched");
}

}  // namespace
}  // namespace emailmime
