// Rules: their texts from view `Rules` and their truth for a message.
#include "filter/rules.h"

#include <string>
#include <vector>

#include "extmngr/cache_refresh.h"
#include "extmngr/items.h"
#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "extmngr/settings.h"
#include "extmngr/signature_cache.h"
#include "extmngr/view_reader.h"
#include "filter/filter.h"
#include "parser/parser.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

namespace zodi {
using namespace platform;

namespace {

// The rule as the current signature cache generation holds it; null outside one.
const SignatureCache::Rule* CachedRule(const icu::UnicodeString& name, bool* in_cache) {
  // CurrentCache is null outside a signature cache generation; in_cache then tells the caller to
  // read the database instead.
  SignatureCache* cache = CurrentCache();
  *in_cache = cache != nullptr;
  return cache != nullptr ? cache->FindRule(name) : nullptr;
}

}  // namespace

bool GERULETEXT(DBHANDLE db, const icu::UnicodeString& name, icu::UnicodeString* text) {
  bool in_cache = false;
  // Inside a generation the cache's answer is final: a rule missing from it is not looked up in
  // the database.
  if (const SignatureCache::Rule* rule = CachedRule(name, &in_cache); in_cache) {
    if (rule == nullptr) {
      LogLine(1, "GERULETEXT-Failed to find Rule '%s'.", 0, 0, Utf8(name).c_str());
      return false;
    }
    // A refused rule gives no text at all, so a caller never sees a shortened rule.
    if (rule->formula->refused()) return false;  // logged when the generation was loaded
    *text = rule->text;
    return true;
  }
  // Outside a generation the rule is read from view `Rules` of `db`.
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
  // An empty match is logged with status 0 (NOERROR), the same line as a failed read.
  if ((st = view.ReadKey(UnicodeToLmbcs(name), &ids)) != NOERROR || ids.empty()) {
    LogLine(1, "GERULETEXT-Failed to find Rule '%s'.", 0, st, Utf8(name).c_str());
    return false;
  }
  UniqueNote note;
  // Only the first document of that name is used, even when several match.
  if ((st = NSFNoteOpen(db, ids.front(), 0, note.out())) != NOERROR) {
    LogLine(1, "GERULETEXT-Failed to find Rule '%s'.", 0, st, Utf8(name).c_str());
    return false;
  }
  std::string lmbcs;
  // A missing RuleDetails item reads as an empty text, which is a true formula; a text over
  // kRuleTextBytes fails whole rather than being cut short.
  if (!CONVERTNULLSTOCRLF(NSFItemGetTextString(note.get(), "RuleDetails").value_or(""), &lmbcs,
                          kRuleTextBytes)) {
    LogLine(1, "GERULETEXT-Rule '%s' is too long - not used", 0, 0, Utf8(name).c_str());
    return false;
  }
  *text = LmbcsToUnicode(lmbcs);
  return true;
}

bool DoesRuleEvaluateToTrue(DBHANDLE db, NOTEHANDLE note, const icu::UnicodeString& name,
                            parser::LDAPLookup* ldap) {
  bool in_cache = false;
  if (const SignatureCache::Rule* rule = CachedRule(name, &in_cache); in_cache) {
    // Both a missing and a refused rule log the same "returning @false" line as the database path
    // below, so the log reads the same either way.
    if (rule == nullptr || rule->formula->refused()) {
      if (rule == nullptr)
        LogLine(1, "GERULETEXT-Failed to find Rule '%s'.", 0, 0, Utf8(name).c_str());
      LogLine(1, "DoesRuleEvaluateToTrue-Failed to get rule text - returning @false", 0, 0);
      return false;
    }
    // The generation's compiled formula is evaluated here; its expansion and any failure log are
    // its own.
    return rule->formula->Holds(note, ldap);
  }
  icu::UnicodeString text;
  if (!GERULETEXT(db, name, &text)) {
    LogLine(1, "DoesRuleEvaluateToTrue-Failed to get rule text - returning @false", 0, 0);
    return false;
  }
  // The template commands are expanded as formula text, with no message context and so no result
  // cache, before the text is evaluated.
  parser::FINDCOMMAND(nullptr, note, text, parser::TextFormat::kFormula, nullptr, ldap);
  // An empty rule text is true; one that does not compile is false (RunFormula).
  return RunFormula(note, UnicodeToLmbcs(text));
}

}  // namespace zodi
