#include "extmngr/items.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "extmngr/limits.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

namespace zodi {
using namespace platform;

std::string ReadItemText(NOTEHANDLE note, std::string_view item, size_t max_bytes) {
  // What NSFItemGetText puts into a buffer of max_bytes + 1 (cut on a character boundary), read
  // without such a buffer: most values are a few bytes, and a buffer of the largest size was
  // allocated and cleared for each. A bounded read holds at most 0xFFFE bytes.
  std::optional<std::string> text = NSFItemGetTextString(note, item);
  if (!text) return std::string();
  text->resize(LmbcsCutLength(*text, std::min<size_t>(max_bytes, 0xFFFE)));
  return std::move(*text);
}

icu::UnicodeString ReadItemUnicode(NOTEHANDLE note, std::string_view item, size_t max_bytes) {
  return LmbcsToUnicode(ReadItemText(note, item, max_bytes));
}

bool ReadSwitch(NOTEHANDLE note, std::string_view item, std::string_view on) {
  char raw[kSwitchBytes + 1] = {};
  WORD len = NSFItemGetText(note, item, raw, sizeof raw);
  char native[kSwitchBytes + 1] = {};
  WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, raw, len, native, kSwitchBytes);
  return std::string_view(native, n) == on;
}

std::vector<icu::UnicodeString> AddTextItemToListArray(NOTEHANDLE note, std::string_view item) {
  std::vector<icu::UnicodeString> out;
  std::vector<std::string> entries = NSFItemGetTextList(note, item);
  if (entries.size() == 1 && entries[0].empty()) return out;
  for (const std::string& e : entries) out.push_back(LmbcsToUnicode(e).unescape());
  return out;
}

std::string Utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace zodi
