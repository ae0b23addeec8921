// The commands that answer a question about the message for a condition or a formula: `!rule`
// (a named rule's text, or whether it holds), `!groupmember` (whether a name is in a directory
// group) and `!intext` (whether the recipients are inside or outside the organisation). The
// answers themselves come from the rules, groups and recipient tests of configuration choice;
// these handlers read the parameters and word the answer.
//
// The result and log texts are the system's own, kept letter for letter, the two spellings of the
// truth values included ("@true"/"@false" from `!rule` and `!groupmember`, "@True"/"@False" from
// `!intext`): stored conditions compare against them.
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "extmngr/groups.h"
#include "extmngr/items.h"
#include "extmngr/log.h"
#include "extmngr/template_context.h"
#include "filter/rules.h"
#include "parser/commands.h"
#include "parser/lookup_handles.h"

namespace parser {
namespace {
using namespace platform;

// How many `!rule ... run=Y` may be evaluating inside one another on a thread. A rule's text is
// expanded before it is evaluated, so a rule that names itself (or two that name each other)
// would otherwise recurse until the stack runs out.
constexpr int kMaxRuleNesting = 8;
thread_local int t_ruleNesting = 0;

// Counts one rule evaluation in for its length, on every path.
class RuleNesting {
 public:
  RuleNesting() { ++t_ruleNesting; }
  ~RuleNesting() { --t_ruleNesting; }
  RuleNesting(const RuleNesting&) = delete;
  RuleNesting& operator=(const RuleNesting&) = delete;
};

// The configuration database: the message's, kept open for its later commands, or one opened
// into `own` for this command alone. False, with `failure_line` logged, when it cannot be opened.
bool ConfigurationDatabase(const ScanContext& scan, LookupHandles* own, const char* failure_line,
                           DBHANDLE* db) {
  LookupHandles* handles = scan.context != nullptr ? &scan.context->handles : own;
  if (STATUS st = handles->ConfigurationDatabase(db)) {
    zodi::LogLine(1, failure_line, 0, st);
    return false;
  }
  return true;
}

}  // namespace

bool DORULE(const ScanContext& scan, const TemplateText<char16_t>& command, CommandResult* result) {
  icu::UnicodeString name;
  if (!GETNAMEDPARAM("name=", command, &name)) {
    zodi::LogLine(1, "DORULE-Param-name-FAILED", 0, 0);
    return false;
  }
  icu::UnicodeString run;
  const bool evaluate = GETNAMEDPARAM("run=", command, &run) && run.startsWith(u"Y", 1);

  LookupHandles own;
  DBHANDLE db = NULLHANDLE;
  if (!ConfigurationDatabase(scan, &own, "DORULE-failed to get zoza database", &db)) return false;
  icu::UnicodeString text;
  if (!zodi::GERULETEXT(db, name, &text)) {
    zodi::LogLine(1, "DORULE-Failed to get rule Text", 0, 0);
    return false;
  }
  if (!evaluate) {
    // The administrator's formula text: it expands further like the template itself.
    result->text = text;
    return true;
  }
  if (t_ruleNesting >= kMaxRuleNesting) {
    zodi::LogLine(1, "DORULE-Rule '%s' nested more than %d deep - not evaluated", 0, 0,
                  zodi::Utf8(name).c_str(), kMaxRuleNesting);
    return false;
  }
  bool holds = false;
  {
    RuleNesting nested;
    holds = zodi::DoesRuleEvaluateToTrue(db, scan.note, name, scan.ldap);
  }
  result->text = holds ? u"@true" : u"@false";
  return true;
}

bool DOGROUPMEMBER(const ScanContext& scan, const TemplateText<char16_t>& command,
                   CommandResult* result) {
  result->text = u"@false";
  icu::UnicodeString name, group, type;
  if (!GETNAMEDPARAM("name=", command, &name)) {
    zodi::LogLine(1, "DOGROUPMEMBER-Param-name-FAILED returning @False", 0, 0);
    return true;
  }
  if (!GETNAMEDPARAM("group=", command, &group)) {
    zodi::LogLine(1, "DOGROUPMEMBER-Param-group-FAILED returning false", 0, 0);
    return true;
  }
  bool member = false;
  if (GETNAMEDPARAM("type=", command, &type) && type == u"OLD") {
    int depth = 0;
    member = zodi::ISUSERINGROUP(group, name, &depth,
                                 scan.context != nullptr ? &scan.context->groups : nullptr);
  } else {
    for (const icu::UnicodeString& g : zodi::LoadUsersGroups(name)) {
      if (g.caseCompare(group, U_FOLD_CASE_DEFAULT) == 0) {
        member = true;
        break;
      }
    }
  }
  if (member) result->text = u"@true";
  return true;
}

bool DOSUBSIGLOOKUP(const ScanContext& scan, const TemplateText<char16_t>& command,
                    CommandResult* result) {
  LookupHandles own;
  DBHANDLE db = NULLHANDLE;
  if (!ConfigurationDatabase(scan, &own, "DOSUBSIGLOOKUP-failed to open zoza database", &db)) {
    return false;
  }
  icu::UnicodeString type;
  if (!GETNAMEDPARAM("type=", command, &type)) {
    zodi::LogLine(1, "DoSubSigLookup-TYPE Param not found - setting external to @true", 0, 0);
    return false;
  }
  type.toUpper();
  bool internal = false;
  if (type == u"INT") {
    internal = true;
  } else if (type != u"EXTL") {
    zodi::LogLine(1, "DoSubSigLookup-TYPE Param unknown value - setting external to @true", 0, 0);
    return false;
  }
  result->text = zodi::ISANYRECIPIENTINTEXT(db, scan.note, internal) ? u"@True" : u"@False";
  return true;
}

}  // namespace parser
