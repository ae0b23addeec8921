// `!username`: the sender's full name from the directory.
#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "filter/filter.h"
#include "parser/commands.h"
#include "platform/names/directory.h"
#include "platform/text/translate.h"

namespace parser {
using namespace platform;

bool Parser::DoUserName(const ScanContext& scan, const TemplateText<char16_t>& /*command*/,
                        CommandResult* result) {
  const std::string sender = zodi::GetNameFrom_From_Field(scan.note);
  const std::string spaces[] = {"$Users"};
  const std::string names[] = {sender};
  const std::string items[] = {"FullName"};
  NAMES_LOOKUP lookup;
  STATUS st = NAMELookup2("", NAME_LOOKUP_EXHAUSTIVE, spaces, names, items, &lookup);
  if (st != NOERROR) {
    zodi::LogLine(1, "DoUserName-NAMELOOKUP FAILED", 0, st);
    return false;
  }
  WORD matches = 0;
  const NameMatchSet* set = NAMELocateNextName2(lookup, nullptr, &matches);
  const NameMatch* match = set != nullptr ? NAMELocateNextMatch2(*set, nullptr) : nullptr;
  if (matches == 0 || match == nullptr) {
    zodi::LogLine(0, "DoUserName-Not a valid user", 0, 0);
    return false;
  }
  char full[zodi::kFullNameBuffer];
  if ((st = NAMEGetTextItem2(*match, 0, 0, full, sizeof full)) != NOERROR) {
    zodi::LogLine(1, "DoUserName-Failed to get fullname from NAMEGetItemText for key '%s'", 0, st,
                  LmbcsToUtf8(sender).c_str());
    return false;
  }
  result->text = LmbcsToUnicode(full);
  result->data = true;
  return true;
}

}  // namespace parser
