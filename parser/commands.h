// The dispatcher of the template language: the command table, Parser::RunCommand, and the
// commands that need nothing but the message and the directory (`!field`, `!crlf`, `!format`,
// `!space`, `!time`, `!username`). The lookup commands, `!formula`, `!ldap`, `!intext`, `!rule`,
// `!groupmember`, `!image` and user-defined commands have their entries in the table; their
// handlers come with the lookups, and until then each answers as a failed one does.
//
// A handler is given the whole command (tags included, with its data spans) and writes its result
// into a CommandResult: the text, whether it is message data (see parser.h) and whether it must
// not be cached. Handlers read their parameters with GETNAMEDPARAM, so data in a parameter value
// stays data: an item name or a lookup key, never more command text.
//
// Thread-safety: handlers run on the message's thread and share nothing between calls.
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
};

struct CommandResult {
  icu::UnicodeString text;
  // The text was read from the message, the directory, a database or LDAP: it is not scanned
  // again and is escaped where it lands. Clear for the configuration's own texts (a user-defined
  // command, a rule), which expand further, and for the fixed texts of the commands.
  bool data = false;
  bool noCache = false;  // keep the result out of the message's cache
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
};

// What `!crlf` gives in a format: CR LF in rich and plain text, "<br>" in HTML, nothing in
// formulas.
icu::UnicodeString CrlfText(TextFormat format);

}  // namespace parser
