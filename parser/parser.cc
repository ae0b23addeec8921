// FINDCOMMAND: the scan loop with the message's result cache, and the escaping of the data left
// in the text.
#include "parser/parser.h"

#include <string>
#include <utility>

#include "extmngr/log.h"
#include "extmngr/template_context.h"
#include "parser/commands.h"
#include "parser/data_escape.h"
#include "platform/text/translate.h"

// "infinte" and "interations" in the pass-limit line are the system's own spelling: keep them.
namespace parser {
namespace {

// How much of the text the pass-limit line shows (LMBCS bytes).
constexpr size_t kLoggedTextBytes = 1023;

// The cache key of a command: its exact text, where data lies in it, and the format when a list
// separator makes the result depend on it.
LookupKey KeyOf(const TemplateText<char16_t>& command, TextFormat format) {
  LookupKey key;
  key.command.assign(command.text);
  if (command.literals != nullptr) {
    key.data = command.literals->Within(command.base, command.base + command.text.size());
  }
  std::u16string list;
  ParamProblem problem = ParamProblem::kNone;
  GETNAMEDPARAM("list=", command, &list, &problem);
  if (problem != ParamProblem::kNotFound) key.format = static_cast<int>(format);
  return key;
}

std::u16string U16(const icu::UnicodeString& s) {
  return std::u16string(s.getBuffer(), static_cast<size_t>(s.length()));
}

void LogPassLimit(const std::u16string& text) {
  std::string lmbcs =
      platform::UnicodeToLmbcs(icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())));
  lmbcs.resize(platform::LmbcsCutLength(lmbcs, kLoggedTextBytes));
  zodi::LogLine(1, "FINDCOMMAND-Possible infinte loop - 1000 interations of a command - %s", 0, 0,
                platform::LmbcsToUtf8(lmbcs).c_str());
}

// The scan with the message's result cache; with `escape`, the data left in the text is escaped
// for the format and `data_out` is filled only for the formats that are not escaped.
bool Expand(zodi::TemplateContext* context, platform::NOTEHANDLE note, icu::UnicodeString& text,
            TextFormat format, InlineImages* images, LDAPLookup* ldap, LiteralSpans* data_out,
            bool escape) {
  if (data_out != nullptr) *data_out = LiteralSpans();
  try {
    CachedLookups* cache = context != nullptr ? &context->lookups : nullptr;
    const ScanContext scan{note, format, images, ldap, context};
    std::u16string work = U16(text);
    LiteralSpans data;
    auto run = [&](const TemplateText<char16_t>& command, std::u16string* out) {
      LookupKey key;
      if (cache != nullptr) {
        key = KeyOf(command, format);
        CachedResult hit;
        if (cache->GetCacheValue(key, &hit)) {
          *out = U16(hit.text);
          return hit.data;
        }
      }
      CommandResult result;
      Parser::RunCommand(scan, GETCOMMAND(command), command, &result);
      CachedResult done{result.text, result.DataSpans()};
      if (cache != nullptr && !result.noCache) cache->AddToCache(key, done);
      *out = U16(done.text);
      return done.data;
    };
    const ScanResult scanned = ExpandCommands(&work, &data, run);
    if (scanned == ScanResult::kNoCommand) return false;
    if (scanned == ScanResult::kPassLimit) LogPassLimit(work);
    if (escape && format == TextFormat::kHtml) EscapeDataForHtml(&work, data);
    if (escape && format == TextFormat::kFormula) EscapeDataForFormula(&work, data);
    text.setTo(work.data(), static_cast<int32_t>(work.size()));
    if (data_out != nullptr &&
        (!escape || format == TextFormat::kRichText || format == TextFormat::kPlain)) {
      *data_out = std::move(data);
    }
    return scanned == ScanResult::kExpanded;
  } catch (...) {
    ZODI_LOG_INTERNAL_ERROR("FINDCOMMAND");
    return false;
  }
}

}  // namespace

bool FINDCOMMAND(zodi::TemplateContext* context, platform::NOTEHANDLE note,
                 icu::UnicodeString& text, TextFormat format, InlineImages* images,
                 LDAPLookup* ldap, LiteralSpans* data_out) {
  return Expand(context, note, text, format, images, ldap, data_out, true);
}

bool ExpandUnescaped(zodi::TemplateContext* context, platform::NOTEHANDLE note,
                     icu::UnicodeString& text, TextFormat format, LDAPLookup* ldap,
                     LiteralSpans* data) {
  return Expand(context, note, text, format, nullptr, ldap, data, false);
}

}  // namespace parser
