// The command table and Parser::RunCommand, with the built-in formatting and field commands.
#include <array>
#include <string>

#include "extmngr/items.h"
#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "parser/commands.h"
#include "parser/image_lookup.h"
#include "parser/ldap_lookup.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

// The result and log texts here are the system's own, kept letter for letter ("name Param Not
// found", "pParam"): templates and administrators' log filters test for them.
namespace parser {
namespace {
using platform::NOTEHANDLE;

bool DoCrlf(const ScanContext& scan, const TemplateText<char16_t>&, CommandResult* result) {
  result->text = CrlfText(scan.format);
  return true;
}

bool DoFormat(const ScanContext& scan, const TemplateText<char16_t>&, CommandResult* result) {
  result->text = icu::UnicodeString(static_cast<UChar>(u'0' + static_cast<int>(scan.format)));
  return true;
}

bool DoSpace(const ScanContext& scan, const TemplateText<char16_t>&, CommandResult* result) {
  result->text = scan.format == TextFormat::kHtml ? u"&nbsp;" : u" ";
  return true;
}

// Nothing more has ever been defined for `!time` than this text.
bool DoTime(const ScanContext&, const TemplateText<char16_t>&, CommandResult* result) {
  result->text = u"GETTIME";
  return true;
}

struct CommandEntry {
  CommandHandler handler;
  const char16_t* failure;  // the result when the handler fails
  bool formatting;          // depends on the format or on the part: never cached
};

// In the order of kCommandNames: the position is the command code.
constexpr std::array<CommandEntry, kCommandNames.size()> kCommands = {{
    {&DoDBLookup, u"", false},           // !dblookup
    {&DONAMELOOKUP, u"", false},         // !namelookup
    {&Parser::DoField, u"", false},      // !field
    {&Parser::DoFormula, u"", false},    // !formula
    {&DoCrlf, u"", true},                // !crlf
    {&DoFormat, u"", true},              // !format
    {&DoSpace, u"", true},               // !space
    {&DoLDAP, u"", false},               // !ldap
    {&DOSUBSIGLOOKUP, u"@True", false},  // !intext
    {&Parser::DoUserName, u"", false},   // !username
    {&DoImageLookup, u"", true},         // !image
    {&DORULE, u"", false},               // !rule
    {&DOGROUPMEMBER, u"", false},        // !groupmember
    {&DoTime, u"", false},               // !time
}};

// Every command outside the table is a user-defined one (the view CommandLookup).
constexpr CommandHandler kUserDefinedHandler = &RUNLOOKUPCOMMAND;
constexpr char16_t kCommandNotPresent[] = u"command not present";

}  // namespace

icu::UnicodeString CrlfText(TextFormat format) {
  switch (format) {
    case TextFormat::kRichText:
    case TextFormat::kPlain:
      return u"\r\n";
    case TextFormat::kHtml:
      return u"<br>";
    case TextFormat::kFormula:
      break;
  }
  return {};
}

icu::UnicodeString GetListSeperator(const icu::UnicodeString& raw, TextFormat format) {
  if (raw.indexOf(icu::UnicodeString(u"crlf")) >= 0) return CrlfText(format);
  return raw.unescape();
}

bool GETNAMEDPARAM(std::string_view key, const TemplateText<char16_t>& command,
                   icu::UnicodeString* value, LiteralSpans* data) {
  std::u16string raw;
  ParamProblem problem = ParamProblem::kNone;
  size_t at = 0;
  if (GETNAMEDPARAM(key, command, &raw, &problem, &at)) {
    value->setTo(raw.data(), static_cast<int32_t>(raw.size()));
    if (data != nullptr) {
      *data = LiteralSpans();
      if (command.literals != nullptr) {
        const size_t begin = command.base + at;
        for (auto [b, e] : command.literals->Within(begin, begin + raw.size())) data->Add(b, e);
      }
    }
    return true;
  }
  if (problem == ParamProblem::kNoEndQuote) {
    zodi::LogLine(0, "GETNAMEDPARAM-Param pParam=%.*s. NO END QUOTE", 0, 0,
                  static_cast<int>(key.size()), key.data());
  }
  return false;
}

bool Parser::DoField(const ScanContext& scan, const TemplateText<char16_t>& command,
                     CommandResult* result) {
  icu::UnicodeString name;
  if (!GETNAMEDPARAM("name=", command, &name)) {
    result->text = u"name Param Not found";
    return true;
  }
  const std::string item = platform::UnicodeToLmbcs(name);
  if (!platform::NSFItemIsPresent(scan.note, item)) {
    result->text = u"name field not present";
    return true;
  }
  const std::string value = zodi::ReadItemText(scan.note, item, zodi::kItemTextBytes);
  if (value.empty()) {
    result->text = u"FIELD returned empty string";
    return true;
  }
  result->text = platform::LmbcsToUnicode(value);
  result->data = true;
  return true;
}

bool Parser::RunCommand(const ScanContext& scan, int code, const TemplateText<char16_t>& command,
                        CommandResult* result) {
  icu::UnicodeString no_cache;
  if (GETNAMEDPARAM("NoCache=", command, &no_cache) && no_cache.startsWith(u"1", 1)) {
    result->noCache = true;
  }
  const bool in_table = code >= 0 && code < static_cast<int>(kCommands.size());
  const CommandHandler handler = in_table ? kCommands[code].handler : kUserDefinedHandler;
  const char16_t* failure = in_table ? kCommands[code].failure : kCommandNotPresent;
  if (in_table && kCommands[code].formatting) result->noCache = true;
  bool done = false;
  if (handler == nullptr) {
    zodi::LogLine(0, "Parser::RunCommand-No handler for command %d in this version", 0, 0, code);
  } else {
    try {
      done = handler(scan, command, result);
    } catch (...) {
      ZODI_LOG_INTERNAL_ERROR("Parser::RunCommand");
    }
  }
  if (!done) {
    result->text = failure;
    result->data = false;
    result->dataParts = LiteralSpans();
  }
  return in_table;
}

}  // namespace parser
