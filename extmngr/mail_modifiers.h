// Mail modifiers: named sets of rewrite rules kept in the configuration database (a MailModifier
// document and its MailModifierItem responses) that a configuration applies to the messages it
// signs through its ModifierName item. A rule rewrites the body text (type 1), a message field by
// regular expression, or a message field by a directory lookup (field type 2); every modifier
// also fills the Internet address fields a message lacks.
//
// Regular expressions are ICU's: the stored rules rely on its syntax ("(?i)", "$1" in
// replacements, Unicode-aware \w and \b, look-around). Every match runs on a matcher of its own,
// made for that one use, with a time limit, a stack limit and a bound on the input, so a costly
// rule stalls no other thread and a rule that reaches a limit rewrites nothing (logged).
//
// Thread-safety: an EmailModifier is built whole when the signature cache loads, its expressions
// compiled once by the first message that uses it (Prepare), and read-only afterwards; it keeps
// nothing of a message (no matcher state, no per-message context), so every
// thread may apply it at once without a lock. Lifetimes: owned by the SignatureCache that loaded
// it; a message holds it no longer than it is counted into that cache.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unicode/unistr.h>

#include "emailmime/regex_rule.h"
#include "platform/base/types.h"

namespace emailmime {
class MimeParts;
}

namespace zodi {

class SignatureCache;

// The bounds every modifier's matches run with (tests and the benchmark may narrow them; set
// them before messages run).
emailmime::RegexLimits& ModifierRegexLimits();

enum ModifierRuleType : uint32_t { kRuleBody = 1, kRuleField = 2 };

// One rule (a MailModifierItem document).
class EmailModifyItems {
 public:
  int32_t orderNumber = -1;        // LinkNumber
  icu::UnicodeString replaceText;  // MailModifierItemReplaceText
  icu::UnicodeString otherField;   // MailModifierItemOtherField
  icu::UnicodeString fieldName;    // MailModifierItemFieldName
  icu::UnicodeString viewName;     // MailModifierItemViewName
  uint32_t type = kRuleField;      // MailModifierItemType "1": body rule
  uint32_t fieldType = 1;          // MailModifierItemTypeField (2: name lookup)
  bool valid = false;

  bool IsNameLookup() const { return type == kRuleField && fieldType == 2; }

  // Keeps the expressions for Compile; none at all makes the rule invalid (logged).
  bool SetRegularExpression(const std::vector<icu::UnicodeString>& expressions);
  // Compiles the expressions (no flags: case-sensitive unless an expression says otherwise) and
  // checks the replacement text against each of them. The rule is valid only when every
  // expression compiled and the replacement names no group an expression lacks; each refusal is
  // logged with the expression and ICU's message. Called once, by EmailModifier::Prepare.
  bool Compile();

  // Rewrites `input` into *output: each expression in turn replaces all its matches in the
  // previous one's result; a name-lookup rule replaces the value by the lookup's result. Returns
  // 0 when something was replaced; 1 (output = input) when nothing matched, the rule is invalid,
  // a match reached a limit or a replacement failed.
  int DoReplaceAll(const icu::UnicodeString& input, icu::UnicodeString* output) const;

 private:
  std::vector<icu::UnicodeString> expressions_;
  std::vector<std::unique_ptr<emailmime::RulePattern>> patterns_;
};

// One modifier (a MailModifier document with its rules, sorted by order number).
class EmailModifier {
 public:
  icu::UnicodeString name;
  std::vector<std::unique_ptr<EmailModifyItems>> items;
  uint32_t bodyRuleCount = 0;
  bool fixAddresses = true;

  // Reads the rules of the modifier document `doc` (its responses in `db`) and sorts them by
  // order number, stably.
  void ExtractItems(platform::DBHANDLE db, platform::NOTEHANDLE doc);
  // Reads one rule document into `item`.
  void ExtractItemDetails(EmailModifyItems* item, platform::NOTEHANDLE doc);

  // Compiles the rules' expressions, once, by the first message that uses the modifier (any
  // thread; the others wait for it). ICU's regular expression library is loaded then, so a
  // process whose messages meet no modifier never maps it.
  void Prepare() const;

 private:
  mutable std::once_flag prepared_;
};

// The modifier that the configuration document `config` names in ModifierName, from `cache`,
// prepared; null (logged) when it names none or one the cache lacks.
const EmailModifier* GetModifierName(const SignatureCache& cache, platform::NOTEHANDLE config);

// Runs every body rule of `modifier` on *text in order; true when one of them replaced something.
bool ApplyRegularExpressionToUncodeString(const EmailModifier* modifier, icu::UnicodeString* text);

// Fills the Internet address fields the message lacks (when the modifier asks for it), then runs
// every field rule on its message field. A rewritten value loses its CR, LF and NUL characters (a
// field may become a header line); a list field is rebuilt whole and written once, keeping its
// item flags and position.
void ApplyOtherFieldRegularExpression(platform::NOTEHANDLE note, const EmailModifier* modifier);

// For each entry of the address fields From, SendTo, CopyTo and BlindCopyTo whose Internet field
// is missing: the directory's InternetAddress of the entry, written in entry order.
void CorrectInetAddresses(platform::NOTEHANDLE note);

// Runs the body rules on the message's user text parts and calendar parts, re-encoding a changed
// part in its own charset and transfer encoding. A part whose rewritten text its charset cannot
// hold is left as it was (logged). True when a part changed.
bool ApplyModifierToMimeParts(const EmailModifier& modifier, emailmime::MimeParts* parts);

// Runs the body rules on each text run of the message's rich-text Body, one run at a time (a
// match does not span runs); a changed run keeps its font. The Body is written back only when a
// run changed, and put back as it was when the write fails. True when the Body changed.
bool ApplyModifierToRichTextBody(platform::NOTEHANDLE note, const EmailModifier& modifier);

// The first value of directory item `item` of the first entry keyed `key` in name space `view`
// (LMBCS in and out); empty when there is none. With `unique` an ambiguous key finds nothing.
std::string DirectoryValue(const std::string& view, const std::string& key, const std::string& item,
                           bool unique = false);

}  // namespace zodi
