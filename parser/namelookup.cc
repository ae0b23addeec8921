// `!namelookup`: the values of one item of a directory entry.
//
// The log texts are the system's own, kept letter for letter, misspellings included
// ("DODNAMEOOKUP-Param-field-FAILED").
#include <string>

#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "parser/commands.h"
#include "parser/lookup_text.h"
#include "platform/names/directory.h"
#include "platform/text/translate.h"

namespace parser {
using namespace platform;

// Looks up one key in one directory view and joins the values of one item, as data, into the
// result. It returns false when a parameter is missing, the lookup fails or no value is read.
bool DONAMELOOKUP(const ScanContext& scan, const TemplateText<char16_t>& command,
                  CommandResult* result) {
  std::string view, key, field;
  if (!RequiredParam("view=", command, "DONAMELOOKUP-Param-view-FAILED", &view) ||
      !RequiredParam("key=", command, "DONAMELOOKUP-Param-key-FAILED", &key) ||
      !RequiredParam("field=", command, "DODNAMEOOKUP-Param-field-FAILED", &field)) {
    return false;
  }
  const icu::UnicodeString separator = LookupSeparator(command, scan.format);

  // Each array holds one entry, so the lookup asks one view for one name and one item.
  const std::string spaces[] = {view};
  const std::string names[] = {key};
  const std::string items[] = {field};
  NAMES_LOOKUP lookup;
  if (STATUS st = NAMELookup2("", NAME_LOOKUP_EXHAUSTIVE, spaces, names, items, &lookup)) {
    zodi::LogLine(0, "DONAMELOOKUP-NAMELOOKUP FAILED", 0, st);
    return false;
  }
  WORD matches = 0;
  const NameMatchSet* set = NAMELocateNextName2(lookup, nullptr, &matches);
  if (set == nullptr) {
    zodi::LogLine(0, "DONAMELOOKUP-Invalid Handle", 0, 0);
    return false;
  }
  // Only the first match of the first name set is read.
  const NameMatch* match = NAMELocateNextMatch2(*set, nullptr);
  if (matches == 0 || match == nullptr) {
    zodi::LogLine(0, "DONAMELOOKUP-Not a valid user", 0, 0);
    return false;
  }
  result->text.remove();
  const std::string shown = LmbcsToUtf8(field);
  WORD read = 0;
  // Values are read by index until NAMEGetTextItem2 reports no more values or any other error.
  // `read` then counts the values appended.
  for (; read < 0xFFFF; ++read) {
    char buf[zodi::kNameValueBuffer];
    STATUS st = NAMEGetTextItem2(*match, 0, read, buf, sizeof buf);
    if (st == ERR_NAMES_NO_MORE_VALUES) {
      zodi::LogLine(0, "DONAMELOOKUP-No more members field %s from NAMEGetItemText", 0, st,
                    shown.c_str());
      break;
    }
    if (st != NOERROR) {
      zodi::LogLine(0, "DONAMELOOKUP-Failed to get field %s from NAMEGetItemText", 0, st,
                    shown.c_str());
      break;
    }
    // The values are data, the separator is the template's.
    if (read > 0) result->text += separator;
    result->AppendData(LmbcsToUnicode(buf));
  }
  // When the first read already fails, the result text has been cleared and false is returned.
  return read > 0;
}

}  // namespace parser
