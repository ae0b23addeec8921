// The template scanner of the extension: FINDCOMMAND expands every command of a signature text,
// condition or modifier value, and the dispatcher runs each one against the message.
//
// Calling it (the MIME and rich-text insertion, the filter, rules, sub-signature conditions and
// mail modifiers all do it the same way):
//
//   icu::UnicodeString text = ...;                  // the template, from the configuration
//   parser::FINDCOMMAND(context, note, text, parser::TextFormat::kHtml, nullptr, nullptr);
//   // `text` now holds the expanded signature, ready to be inserted into an HTML part.
//
// The format tells every command what kind of text it writes into (line breaks, blanks, list
// separators) and decides how message data is escaped where it lands (below). Pass the message's
// TemplateContext wherever the message has one, so that each lookup runs once per message for
// all of its bodies; pass none where the results must not be shared (the filter formula, the
// sub-signature conditions, evaluated lookup fields, local signatures).
//
// Message data in templates. Commands that return text from the message, the directory, other
// databases or LDAP (`!field`, `!username`, `!formula`, the lookups) produce data: the scanner
// keeps a record of where data was inserted (LiteralSpans) and never finds a tag, a command name
// or a parameter key in it, and no quote, blank or ";" in it ends a parameter value. So a Subject
// holding "(!dblookup ...!)" or '" db="x' runs nothing and changes no parameter, while the item
// name of `(!field name="(!username!)"!)` is still the user's name. Results that come from the
// administrator's own configuration (user-defined commands, rule texts) are not data and expand
// like the template itself.
//
// Where data is escaped: once, where it lands. Data that ends up inside another command is
// handed to that command as it is (an item name, a lookup key); a command that turns such a
// value into formula code escapes it itself. Data that is still in the text when the scan ends
// is escaped for the text's format:
//   kHtml     & < > " ' become character references, so data is text in an element or in a
//             quoted attribute value and never markup;
//   kFormula  data inside a "..." or {...} string constant has the characters that would end it
//             (and the backslash) escaped with a backslash; data anywhere else becomes a quoted
//             string constant of its own, so message text is always a text value, never formula
//             code;
//   kRichText, kPlain   unchanged: these texts have no markup.
// Results are cached unescaped, so one lookup serves the HTML and the plain body alike.
//
// Thread-safety: runs on the message's thread; the context, the note and the LDAP holder belong
// to that thread for the length of the call. The scanner keeps no state between calls. Never
// throws: a failure inside is logged and the text is left as it was.
#pragma once

#include <cstdint>
#include <string_view>

#include <unicode/unistr.h>

#include "parser/template_scan.h"
#include "platform/base/types.h"

namespace zodi {
struct TemplateContext;
}
namespace emailmime {
class BinaryData;  // the inline-image list of one HTML part, made with the images
}

namespace parser {

class LDAPLookup;  // the message's LDAP connections, made with the LDAP lookups
using InlineImages = emailmime::BinaryData;

// What kind of text the commands write into; the value is what `!format` shows.
enum class TextFormat : uint8_t {
  kRichText = 0,  // Notes rich text and local-signature text
  kHtml = 1,      // the HTML part of a MIME message
  kPlain = 2,     // the plain-text part of a MIME message
  kFormula = 3,   // conditions, filter and rule formulas, modifier values, lookup fields
};

// Expands every command of `text` in place, the last one first, each result scanned again, and
// escapes the message data left in it for `format` (see above). `context` (may be null) supplies
// the message's result cache; `note` is the message the commands read (may be null where there
// is none: message commands then fail as for an absent item); `images` is the HTML part's image
// list (null for every other format, and until the images exist); `ldap` the message's LDAP
// holder (may be null).
// Returns false when the text held no complete command (it is unchanged then) or when the pass
// limit stopped the scan (the text keeps what it held at that moment, data escaped); true when
// every command ran. A failed command never stops the others: it leaves its failure text.
// `data` (may be null) receives where message data stands in the expanded text, for a caller
// that puts the text where the format's escaping does not reach (a link inside rich text, whose
// data must be percent-encoded) or that must tell its own markers from data (the image
// placeholders of a rich-text run). Only kRichText and kPlain texts are not escaped, so only
// they hand out spans that fit the text; every other format leaves `data` empty.
bool FINDCOMMAND(zodi::TemplateContext* context, platform::NOTEHANDLE note,
                 icu::UnicodeString& text, TextFormat format, InlineImages* images,
                 LDAPLookup* ldap, LiteralSpans* data = nullptr);

// FINDCOMMAND without the escaping at the end: the text keeps its data as the commands gave it
// and `data` (may be null) receives where that data stands, whatever the format. For a caller
// that stores a result to be used later in another text (the user lookup view): the data is
// escaped there, where it lands.
bool ExpandUnescaped(zodi::TemplateContext* context, platform::NOTEHANDLE note,
                     icu::UnicodeString& text, TextFormat format, LDAPLookup* ldap,
                     LiteralSpans* data);

// The separator text of a raw `list=` value: when it contains "crlf" (case-sensitive), exactly
// what `!crlf` gives in `format` ("<br>" in HTML, nothing in formulas); otherwise the value with
// its backslash escapes resolved (an invalid escape gives the empty text).
icu::UnicodeString GetListSeperator(const icu::UnicodeString& raw, TextFormat format);

// GETNAMEDPARAM over the UTF-16 command text the handlers are given, logging a value without its
// closing quote. The value keeps the data of the command as it is (see above); `data` (when not
// null) receives where it lies in the value, for a handler that makes code of the value
// (`!formula` escapes it with EscapeDataForFormula, parser/data_escape.h).
bool GETNAMEDPARAM(std::string_view key, const TemplateText<char16_t>& command,
                   icu::UnicodeString* value, LiteralSpans* data = nullptr);

}  // namespace parser
