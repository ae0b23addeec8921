// The dispatcher of the template language: the command table, Parser::RunCommand, and the
// command handlers. The built-in commands that need nothing but the message and the directory
// (`!field`, `!crlf`, `!format`, `!space`, `!time`, `!username`) are in run_command.cc and
// username.cc; the lookups (`!dblookup`, `!namelookup`, `!formula`, user-defined commands) each in
// a file of their own, and the condition commands (`!rule`, `!groupmember`, `!intext`) in
// condition_commands.cc; `!ldap` in ldap_lookup.cc and `!image` in image_lookup.cc.
//
// A handler is given the whole command (tags included, with its data spans) and writes its result
// into a CommandResult: the text, whether it is message data (see parser.h) and whether it must
// not be cached. Handlers read their parameters with GETNAMEDPARAM, so data in a parameter value
// stays data: an item name or a lookup key, never more command text.
//
// Thread-safety: handlers run on the message's thread; what they share between the commands of
// one message (open databases and views) is in the message's TemplateContext, and the
// user-defined command texts are shared read-only by every thread (user_commands.h).
#pragma once

#include <unicode/unistr.h>

#include "parser/parser.h"

namespace parser {

// What a command is run against: the arguments of FINDCOMMAND.
struct ScanContext {
  platform::NOTEHANDLE note = nullptr;
  TextFormat format = TextFormat::kPlain;
  InlineImages* images = nullptr;
  LDAPLookup* ldap = nullptr;
  zodi::TemplateContext* context = nullptr;  // the message's, or none
};

struct CommandResult {
  icu::UnicodeString text;
  // The text was read from the message, the directory, a database or LDAP: it is not scanned
  // again and is escaped where it lands. Clear for the configuration's own texts (a user-defined
  // command, a rule), which expand further, and for the fixed texts of the commands.
  bool data = false;
  // When `data` is clear: the parts of the text that are data all the same (the values of a
  // list whose separators are the template's own, such as "<br>").
  LiteralSpans dataParts;
  bool noCache = false;  // keep the result out of the message's cache

  // Appends a value that is data.
  void AppendData(const icu::UnicodeString& value) {
    const size_t begin = static_cast<size_t>(text.length());
    text += value;
    dataParts.Add(begin, static_cast<size_t>(text.length()));
  }
  // Where data lies in the text.
  LiteralSpans DataSpans() const {
    if (!data) return dataParts;
    LiteralSpans all;
    all.Add(0, static_cast<size_t>(text.length()));
    return all;
  }
};

// A command handler: true when it produced a result; on false the dispatcher puts the command's
// failure text in its place.
using CommandHandler = bool (*)(const ScanContext& scan, const TemplateText<char16_t>& command,
                                CommandResult* result);

class Parser {
 public:
  // Runs the command `code` (GETCOMMAND) of `command`. A "NoCache=" value beginning with "1", and
  // the formatting commands, set result->noCache. Returns true for a table command, whatever its
  // handler reported; false for a user-defined command (code kCmdUserDefined or out of range).
  static bool RunCommand(const ScanContext& scan, int code, const TemplateText<char16_t>& command,
                         CommandResult* result);

  // `!field`: the text of the message item named by "name=" (at most 1023 bytes), or one of the
  // texts "name Param Not found", "name field not present", "FIELD returned empty string".
  static bool DoField(const ScanContext& scan, const TemplateText<char16_t>& command,
                      CommandResult* result);
  // `!username`: the directory full name of the sender (GetNameFrom_From_Field looked up in
  // $Users); false when the sender is not in the directory or has no full name.
  static bool DoUserName(const ScanContext& scan, const TemplateText<char16_t>& command,
                         CommandResult* result);
  // `!formula`: the formula of "text=" (or, without it, the text of the message item named by
  // "fromfield=") evaluated against the message; "esc=1" resolves backslash escapes first. The
  // result is the first text of a text list; any other result type fails (formulas wrap values
  // in @Text). A formula taken from the message runs only when it cannot change the note or
  // notes.ini, open a database or view, or read the directory or notes.ini; one longer than its
  // read limit is refused rather than run cut short.
  static bool DoFormula(const ScanContext& scan, const TemplateText<char16_t>& command,
                        CommandResult* result);
};

// `!dblookup`: the "field=" values of the documents keyed "key=" in view "view=" of database
// "db=" (a path inside the data directory), entries of a list joined by the "list=" separator
// (CR LF by default, in every format), documents run together. Fails when a parameter is missing,
// a step of the lookup fails or nothing matches.
bool DoDBLookup(const ScanContext& scan, const TemplateText<char16_t>& command,
                CommandResult* result);

// `!namelookup`: the values of directory item "field=" of the first entry keyed "key=" in name
// space "view=", joined by the "list=" separator (CR LF by default). Fails when a parameter is
// missing, the lookup fails or nothing matches.
bool DONAMELOOKUP(const ScanContext& scan, const TemplateText<char16_t>& command,
                  CommandResult* result);

// `!rule`: the formula text of the configuration's rule "name=" (it expands further, so that it
// can stand inside a condition or a `!formula`), or with "run=" beginning with a capital Y
// "@true" or "@false" for whether the rule holds for the message. Fails when "name=" is missing,
// the configuration database cannot be opened, the rule cannot be read, or rules evaluating rules
// nest too deep (a rule that names itself).
bool DORULE(const ScanContext& scan, const TemplateText<char16_t>& command, CommandResult* result);

// `!groupmember`: "@true" when "name=" is in directory group "group=", otherwise "@false" (also
// when a parameter is missing). "type=OLD" (exactly) expands the group's nested members; any
// other type compares "group=" without case against every group the name's names list holds.
// Never fails.
bool DOGROUPMEMBER(const ScanContext& scan, const TemplateText<char16_t>& command,
                   CommandResult* result);

// `!intext`: "@True" or "@False" for the recipient test "type=INT" (some recipient is internal and
// none external) or "type=EXTL" (some recipient is external), the type compared without case.
// Fails when the configuration database cannot be opened or the type is missing or unknown.
bool DOSUBSIGLOOKUP(const ScanContext& scan, const TemplateText<char16_t>& command,
                    CommandResult* result);

// A user-defined command: the `Command` text of the CommandLookup document keyed by the whole
// command text, tags included (line breaks become blanks). The text is the administrator's own
// and expands further. Fails when no such command is defined, or when any of the command text
// is message data (a message never chooses which command runs).
bool RUNLOOKUPCOMMAND(const ScanContext& scan, const TemplateText<char16_t>& command,
                      CommandResult* result);

// What `!crlf` gives in a format: CR LF in rich and plain text, "<br>" in HTML, nothing in
// formulas.
icu::UnicodeString CrlfText(TextFormat format);

}  // namespace parser
