/*
 * Helpers shared by the lookup handlers: reading a named parameter as LMBCS with a logged miss,
 * choosing the list separator, and turning NUL-separated stored text into Unicode.
 */
#include "parser/lookup_text.h"

#include "extmngr/log.h"
#include "platform/text/translate.h"

namespace parser {

bool RequiredParam(std::string_view key, const TemplateText<char16_t>& command,
                   const char* missing_line, std::string* lmbcs, LiteralSpans* data) {
  icu::UnicodeString value;
  if (!GETNAMEDPARAM(key, command, &value, data)) {
    zodi::LogLine(0, "%s", 0, 0, missing_line);
    return false;
  }
  *lmbcs = platform::UnicodeToLmbcs(value);
  return true;
}

icu::UnicodeString LookupSeparator(const TemplateText<char16_t>& command, TextFormat format) {
  icu::UnicodeString raw;
  if (!GETNAMEDPARAM("list=", command, &raw)) return u"\r\n";
  return GetListSeperator(raw, format);
}

icu::UnicodeString NulLinesToUnicode(std::string_view lmbcs) {
  std::string text;
  text.reserve(lmbcs.size());
  for (char c : lmbcs) {
    // Each NUL is a stored line break: A, NUL, B becomes A, CR, LF, B before the LMBCS conversion.
    if (c == '\0') {
      text += "\r\n";
    } else {
      text += c;
    }
  }
  return platform::LmbcsToUnicode(text);
}

}  // namespace parser
