// Rules: their texts from view `Rules` and their truth for a message.
#include "filter/rules.h"

#include <string>
#include <vector>

#include "extmngr/items.h"
#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "extmngr/settings.h"
#include "extmngr/view_reader.h"
#include "filter/filter.h"
#include "parser/parser.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

namespace zodi {
using namespace platform;

bool GERULETEXT(DBHANDLE db, const icu::UnicodeString& name, icu::UnicodeString* text) {
  ViewReader view;
  STATUS st = view.Find(db, "Rules");
  if (st != NOERROR) {
    LogLine(1, "GERULETEXT-Lookup View Opened FAILED.", 0, st);
    return false;
  }
  if ((st = view.Open()) != NOERROR) {
    LogLine(1, "GERULETEXT-LookupDBOpened-NifFindView-Lookup View Collection Opened FAILED.", 0,
            st);
    return false;
  }
  std::vector<NOTEID> ids;
  if ((st = view.ReadKey(UnicodeToLmbcs(name), &ids)) != NOERROR || ids.empty()) {
    LogLine(1, "GERULETEXT-Failed to find Rule '%s'.", 0, st, Utf8(name).c_str());
    return false;
  }
  UniqueNote note;
  if ((st = NSFNoteOpen(db, ids.front(), 0, note.out())) != NOERROR) {
    LogLine(1, "GERULETEXT-Failed to find Rule '%s'.", 0, st, Utf8(name).c_str());
    return false;
  }
  std::string lmbcs;
  if (!CONVERTNULLSTOCRLF(NSFItemGetTextString(note.get(), "RuleDetails").value_or(""), &lmbcs,
                          kRuleTextBytes)) {
    return false;
  }
  *text = LmbcsToUnicode(lmbcs);
  return true;
}

bool DoesRuleEvaluateToTrue(DBHANDLE db, NOTEHANDLE note, const icu::UnicodeString& name,
                            parser::LDAPLookup* ldap) {
  icu::UnicodeString text;
  if (!GERULETEXT(db, name, &text)) {
    LogLine(1, "DoesRuleEvaluateToTrue-Failed to get rule text - returning @false", 0, 0);
    return false;
  }
  parser::FINDCOMMAND(nullptr, note, text, parser::TextFormat::kFormula, nullptr, ldap);
  return RunFormula(note, UnicodeToLmbcs(text));
}

}  // namespace zodi
