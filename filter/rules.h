// Rules: named formulas kept in the configuration database (view `Rules`, item `RuleDetails`),
// asked by configuration selection (rule configurations), by sub-signature links of type 13 and
// by the `!rule` template command.
//
// Thread-safety: any thread; a thread that is counted into the signature cache reads rule texts
// and their compiled formulas from it (shared, read-only), others read the database.
#pragma once

#include <unicode/unistr.h>

#include "platform/base/types.h"

namespace parser {
class LDAPLookup;
}

namespace zodi {

// The formula text of the rule `name` (found exact and without regard to case; the first
// document of that name), line breaks as CR LF. False, with a level-1 line, when the rule is not
// there, the view cannot be read, or the text is longer than a rule may be (kRuleTextBytes): a
// rule is used whole or not at all.
bool GERULETEXT(platform::DBHANDLE db, const icu::UnicodeString& name, icu::UnicodeString* text);

// True when the rule `name` holds for `note`: its text, with its template commands expanded as
// formula text (message data stays a text value), evaluated against the note (RunFormula). A rule
// that cannot be had or does not compile is false. `ldap` is the message's LDAP holder (may be
// null).
bool DoesRuleEvaluateToTrue(platform::DBHANDLE db, platform::NOTEHANDLE note,
                            const icu::UnicodeString& name, parser::LDAPLookup* ldap);

}  // namespace zodi
