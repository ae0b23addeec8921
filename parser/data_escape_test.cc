// The escaping of message data where it lands: HTML text, and formula text checked with the
// formula compiler itself (the data must come out as exactly one text value, whatever it holds).
#include "parser/data_escape.h"

#include <gtest/gtest.h>

#include <unicode/unistr.h>

#include "platform/formula/formula.h"

namespace parser {
namespace {

// `before` + `data` + `after`, with the data marked, escaped by `escape`.
template <class Escape>
std::u16string Escaped(std::u16string before, std::u16string data, std::u16string after,
                       Escape escape) {
  std::u16string text = before + data + after;
  LiteralSpans spans;
  spans.Add(before.size(), before.size() + data.size());
  escape(&text, spans);
  return text;
}

std::string Utf8(const std::u16string& s) {
  std::string out;
  icu::UnicodeString(s.data(), static_cast<int32_t>(s.size())).toUTF8String(out);
  return out;
}

TEST(DataEscape, HtmlEscapesOnlyTheData) {
  EXPECT_EQ(Escaped(u"<b title=\"", u"a\"b' <c> & d", u"\">&nbsp;</b>", EscapeDataForHtml),
            u"<b title=\"a&quot;b&#39; &lt;c&gt; &amp; d\">&nbsp;</b>");
  std::u16string untouched = u"<br>&amp;";
  EscapeDataForHtml(&untouched, LiteralSpans());
  EXPECT_EQ(untouched, u"<br>&amp;");
}

// Every hostile value, in every place of a formula, evaluates to itself as one text.
TEST(DataEscape, FormulaDataIsAlwaysOneTextValue) {
  const std::u16string values[] = {
      u"plain",
      u"a\" + @Text(@Elements(SendTo)) + \"b",
      u"a} + @Text(1) + {b",
      u"\\",
      u"x\\\" ; @Do(@Prompt) ; \"",
      u"\"",
      u"}",
      u"C:\\path\\}",
  };
  struct Place {
    std::u16string before, after;
    std::u16string prefix;  // what the template itself adds to the value
  };
  const Place places[] = {
      {u"\"v:\" + \"", u"\"", u""},    // inside a quoted constant
      {u"\"v:\" + {", u"}", u""},      // inside a braced constant
      {u"\"v:\" + ", u"", u""},        // outside any constant
      {u"\"v:\" + \"\\", u"\"", u""},  // the template quotes the first character itself
      {u"\"v:\" + {\\", u"}", u""},
      {u"\"v:\" + \"a\\\\", u"\"", u"a\\"},  // an escaped backslash quotes nothing after it
  };
  for (const Place& p : places) {
    for (const std::u16string& v : values) {
      std::string formula = Utf8(Escaped(p.before, v, p.after, EscapeDataForFormula));
      platform::UniqueFormula f;
      platform::CompileError error;
      ASSERT_EQ(platform::NSFFormulaCompileUtf8(formula, f.out(), &error), platform::NOERROR)
          << formula << ": " << error.text;
      platform::UniqueCompute c;
      ASSERT_EQ(platform::NSFComputeStart(f.get(), c.out()), platform::NOERROR);
      platform::FormulaResult r;
      ASSERT_EQ(platform::NSFComputeEvaluate(c.get(), nullptr, &r, nullptr, nullptr),
                platform::NOERROR)
          << formula;
      std::u16string expected = u"v:" + p.prefix + v;
      // A template backslash before a braced constant's data escapes only } and \.
      if (p.before.ends_with(u"{\\") && v.front() != u'}' && v.front() != u'\\') {
        expected = u"v:\\" + v;
      }
      ASSERT_EQ(r.value.text.size(), 1u) << formula;
      EXPECT_EQ(r.value.text[0], Utf8(expected)) << formula;
    }
  }
}

}  // namespace
}  // namespace parser
