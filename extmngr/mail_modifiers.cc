// Mail modifiers: loading the rules and applying them to a message's fields and body.
//
// Log texts are the system's own, misspellings included ("Uncode", "Regualt", "EmailModidifier",
// "opject", "resposne"): keep them letter for letter.
#include "extmngr/mail_modifiers.h"

#include <libical/ical.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "RichText/field.h"
#include "RichText/rich_text.h"
#include "emailmime/charset.h"
#include "emailmime/mime_parts.h"
#include "emailmime/part_header.h"
#include "extmngr/items.h"
#include "extmngr/log.h"
#include "extmngr/signature_cache.h"
#include "platform/addin/server.h"
#include "platform/names/directory.h"
#include "platform/ods/cd.h"
#include "platform/ods/cd_text.h"
#include "platform/ods/item_types.h"
#include "platform/ods/values.h"
#include "platform/os/library.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

namespace zodi {
using namespace platform;

namespace {

// A directory value is read whole: the largest value an item holds.
constexpr WORD kDirectoryValueBytes = 65535;

std::string Lmbcs(const icu::UnicodeString& s) {
  return UnicodeToLmbcs(s);
}

// CR, LF and NUL end or split a header line: a rewritten field value never keeps them.
icu::UnicodeString StripLineBreaks(icu::UnicodeString s) {
  // Each call removes every occurrence of its character, so "a\r\nb" becomes "ab".
  s.findAndReplace(icu::UnicodeString(u'\r'), icu::UnicodeString());
  s.findAndReplace(icu::UnicodeString(u'\n'), icu::UnicodeString());
  s.findAndReplace(icu::UnicodeString(u'\0'), icu::UnicodeString());
  return s;
}

// The item value (type word included) of `entries`: a text when the item was one, else a list.
bool MakeTextValue(WORD type, const std::vector<std::string>& entries, std::vector<BYTE>* value) {
  // A single-entry TEXT item stays a TEXT item, built by hand: the type word, then the bytes. For
  // example, "ab" becomes {TYPE_TEXT low, TYPE_TEXT high, 'a', 'b'}. Anything else, a one-entry
  // TEXT_LIST included, is written as a list, so the item keeps the type it was read with.
  value->clear();
  if (type == TYPE_TEXT && entries.size() == 1) {
    const std::string& text = entries[0];
    value->resize(2 + text.size());
    (*value)[0] = static_cast<BYTE>(TYPE_TEXT & 0xFF);  // the type word, little-endian
    (*value)[1] = static_cast<BYTE>(TYPE_TEXT >> 8);
    std::copy(text.begin(), text.end(), value->begin() + 2);
    return true;
  }
  std::vector<std::string_view> views(entries.begin(), entries.end());
  return AppendTextList(views, /*prefix_data_type=*/true, value) == NOERROR;
}

// One field rule on its message field: every entry of the field rewritten, the item written once.
void ApplyRegualtExpressionToField(NOTEHANDLE note, const EmailModifyItems& rule) {
  // ApplyOtherFieldRegularExpression passes every item of the modifier here, body rules included.
  // Body rules are applied by the body functions instead and are only traced here.
  if (rule.type == kRuleBody) {
    LogLine(0, "ApplyRegualtExporesasionToField - Type Body Field %d", 0, 0,
            static_cast<int>(rule.type));
    return;
  }
  const std::string field = Lmbcs(rule.otherField);
  ITEMREF ref;
  WORD type = 0;
  // The ITEMREF found here is the one whose value is replaced at the end. A missing field, or one
  // that is neither TEXT nor TEXT_LIST, is left alone.
  if (field.empty() || NSFItemInfo(note, field, &ref, &type, nullptr) != NOERROR) return;
  if (type != TYPE_TEXT && type != TYPE_TEXT_LIST) return;
  std::vector<std::string> entries = NSFItemGetTextList(note, field);
  if (entries.empty()) return;
  if (entries.size() == 1 && entries[0].empty()) {
    LogLine(0, "ApplyExpressionToSimpleField no text: %s", 0, 0, field.c_str());
    return;
  }
  bool changed = false;
  // Each entry is rewritten on its own. An entry whose DoReplaceAll returns non-zero keeps its
  // text, so the entry count and order never change.
  for (std::string& entry : entries) {
    icu::UnicodeString out;
    if (rule.DoReplaceAll(LmbcsToUnicode(entry), &out) == 0) {
      entry = Lmbcs(StripLineBreaks(out));
      changed = true;
    }
  }
  if (!changed) {
    LogLine(0, "ApplyExpressionToSimpleField:No Modification DoReplaceAll on Field %s", 0, 0,
            field.c_str());
    return;
  }
  std::vector<BYTE> value;
  if (!MakeTextValue(type, entries, &value)) {
    LogLine(1, "ApplyExpressionToListField:Failed to Create New Text List %s", 0, 0, field.c_str());
    return;
  }
  // The whole field is written once, in place, through the reference taken above. A failure leaves
  // the item as it was.
  if (STATUS st = NSFItemReplaceValue(note, ref, value))
    LogLine(1, "ApplyExpressionToListField:Failed to Create New Text List %s", 0, st,
            field.c_str());
}

std::string GetInetAddress(const std::string& name) {
  // An empty result means the directory lookup found nothing, or DirectoryValue gave up.
  std::string address = DirectoryValue("$Users", name, "InternetAddress");
  if (address.empty()) LogLine(0, "GetInetAddress-Not a valid user", 0, 0);
  return address;
}

void CorrectInetAddressesField(NOTEHANDLE note, std::string_view field, std::string_view inet,
                               const icu::UnicodeString& server_domain) {
  // An iNet field that already exists is kept as it is, and nothing is looked up for it.
  if (NSFItemIsPresent(note, inet)) return;
  const std::string name(field);
  const std::vector<std::string> entries = NSFItemGetTextList(note, field);
  if (entries.empty()) {
    LogLine(0, "CorrectInetAddressesField %s field is empty", 0, 0, name.c_str());
    return;
  }
  if (entries.size() == 1 && entries[0].empty()) {
    LogLine(0, "CorrectInetAddressesField %s field is empty(2)", 0, 0, name.c_str());
    return;
  }
  std::vector<std::string> addresses;
  // Take "Jo Doe/Acme@AcmeDom" on a server in domain ACMEDOM. The domains match once the entry's
  // domain is uppercased, so "Jo Doe/Acme" is looked up. With another domain, or no '@', the whole
  // entry is looked up.
  for (const std::string& entry : entries) {
    // "Name/Org@Domain": the Notes domain follows the last '@'.
    const size_t at = entry.rfind('@');
    const std::string user = at == std::string::npos ? entry : entry.substr(0, at);
    const std::string domain = at == std::string::npos ? std::string() : entry.substr(at + 1);
    LogLine(0, "AddAllUsersToListFromField:Got Users Domain:%s", 0, 0, domain.c_str());
    icu::UnicodeString upper = LmbcsToUnicode(domain);
    upper.toUpper();
    std::string address;
    if (!domain.empty() && upper == server_domain) {
      LogLine(0, "AddAllUsersToListFromField:Domains Equal", 0, 0);
      address = GetInetAddress(user);
    } else {
      LogLine(0, "AddAllUsersToListFromField:Domains NOT Equal", 0, 0);
      address = GetInetAddress(entry);
    }
    // One entry per name: an entry the directory does not know stays as it was written (it may
    // already be an Internet address).
    addresses.push_back(address.empty() ? entry : address);
  }
  // The written list has one address per source entry, in the same order.
  if (STATUS st = NSFItemSetTextList(note, inet, addresses))
    LogLine(1, "CorrectInetAddressesField failed to write %s", 0, st, std::string(inet).c_str());
}

// A calendar part as libical reads it: the number of components and of errors, or -1 components
// when it is no VCALENDAR at all.
struct CalendarShape {
  // -1 stands for "not parsed, or not a VCALENDAR", which can never match a parsed calendar's
  // count.
  int components = -1;
  int errors = 0;
};
// clang-format off
#define Z_ICAL_FUNCTIONS(X) \
  X(icalparser_parse_string) X(icalcomponent_isa) X(icalcomponent_count_components) \
  X(icalcomponent_count_errors) X(icalcomponent_free)
// clang-format on
Z_ON_DEMAND_LIBRARY(IcalFunctions, Z_ICAL_SONAME, Z_ICAL_FUNCTIONS)

CalendarShape ReadCalendar(const icu::UnicodeString& text) {
  CalendarShape shape;
  const auto& loaded = IcalFunctionsLibrary();
  // If libical cannot be loaded, the shape stays at -1, so CalendarStillValid fails and every
  // calendar part is left unchanged.
  if (loaded.status != NOERROR) {
    LogLine(1, "MimeParts::ApplyRegularExpressionToAllParts libical could not be loaded: %s", 0,
            loaded.status, loaded.error.c_str());
    return shape;
  }
  const IcalFunctions& ical = loaded.functions;
  icalcomponent* c = ical.icalparser_parse_string(Utf8(text).c_str());
  if (c == nullptr) return shape;
  if (ical.icalcomponent_isa(c) == ICAL_VCALENDAR_COMPONENT) {
    shape.components = ical.icalcomponent_count_components(c, ICAL_ANY_COMPONENT);
    shape.errors = ical.icalcomponent_count_errors(c);
  }
  // Past the null check, the parsed component is freed on every path.
  ical.icalcomponent_free(c);
  return shape;
}

// A rewritten invitation must still be one: a calendar, with the same components, and no more
// errors than it came with (a rule may well match across the folding or the property syntax).
bool CalendarStillValid(const icu::UnicodeString& before, const icu::UnicodeString& after) {
  const CalendarShape a = ReadCalendar(before);
  const CalendarShape b = ReadCalendar(after);
  // For example, 2 components and 0 errors before, then 2 components and 1 error after, fails.
  // Dropping a component also fails, and so does text that no longer parses as a calendar.
  return b.components >= 0 && b.components == a.components && b.errors <= a.errors;
}

// The text of MIME part `index` rewritten by the body rules and stored back in the part's own
// charset and encoding. True when the part changed.
bool ApplyToPart(const EmailModifier& modifier, emailmime::MimeParts* parts, size_t index) {
  icu::UnicodeString text;
  if (!parts->GetData(index, &text) || text.isEmpty()) return false;
  const icu::UnicodeString original = text;
  // A part that no body rule changes is never re-encoded.
  if (!ApplyRegularExpressionToUncodeString(&modifier, &text)) return false;
  emailmime::MIMESTRUCT* p = parts->GetMimeStruct(index);
  if (emailmime::IsCalendarPart(p->headers) && !CalendarStillValid(original, text)) {
    LogLine(1,
            "MimeParts::ApplyRegularExpressionToAllParts the rewritten calendar part is no longer "
            "a valid invitation: left as it was",
            0, 0);
    return false;
  }
  const emailmime::PartHeaderInfo info = emailmime::ReadPartHeader(p->headers);
  // A part without a charset is treated as us-ascii, so a rewrite that adds characters outside
  // ASCII fails the conversion below and the part stays as it was.
  const std::string charset = info.charset.empty() ? std::string("us-ascii") : info.charset;
  std::string body, applied, label;
  // Charset and encoding are written back into the part header, so both must be header tokens.
  // With with_check, a text that the charset cannot hold fails the conversion instead of being
  // stored lossily.
  if (!emailmime::IsHeaderToken(charset) ||
      (!info.encoding.empty() && !emailmime::IsHeaderToken(info.encoding)) ||
      !emailmime::ConvertToCharset(text, charset, info.encoding, /*with_check=*/true, &body,
                                   &applied, &label)) {
    LogLine(1,
            "MimeParts::ApplyRegularExpressionToAllParts the rewritten text does not fit the "
            "part's charset %s",
            0, 0, charset.c_str());
    return false;
  }
  // The header is rewritten with the label and the encoding that the conversion actually used,
  // which may differ from what the part declared.
  p->headers = emailmime::RewriteTextPartHeader(p->headers, info.type, false, label, applied);
  p->body = std::move(body);
  // The encoded body and the decoded text are both updated. `changed` marks the part to be written
  // back.
  p->SetText(text);
  p->changed = true;
  return true;
}

// Log formats handed to ReplaceRichTextField; each takes the field name.
constexpr richtext::ItemWriteLines kBodyWriteLines = {
    "ApplyRegularExpressionToUncodeString-failed to delete the %s field",
    "ApplyRegularExpressionToUncodeString-added a %s item",
    "ApplyRegularExpressionToUncodeString-failed to append a %s item",
};

}  // namespace

bool ApplyModifierToRichTextBody(NOTEHANDLE note, const EmailModifier& modifier) {
  // Only body rules rewrite the body. A modifier without any body rule never reads the Body field.
  if (modifier.bodyRuleCount == 0) return false;
  std::vector<richtext::RtItem> items;
  if (richtext::ReadRichTextField(note, "Body", {}, &items).problem !=
          richtext::FieldProblem::kNone ||
      items.empty())
    return false;
  richtext::RichText out;
  bool changed = false;
  for (size_t i = 0; i < items.size(); ++i) {
    // Each Body item becomes its own segment, so the output keeps the item boundaries of the
    // input.
    if (i > 0) out.StartNewSegment();
    for (const CdRecord& record : items[i].records) {
      CdTextRecord run;
      // Only text runs are rewritten, with their own font. Every other record, and every text run
      // no rule changed, is copied byte for byte.
      if (richtext::IsRecord(record, SIG_CD_TEXT) && ReadCdText(record.bytes, &run) == NOERROR) {
        icu::UnicodeString text = LmbcsToUnicode(run.text);
        if (ApplyRegularExpressionToUncodeString(&modifier, &text)) {
          out.WriteNewContents(run.cd.FontID, text);
          changed = true;
          continue;
        }
      }
      out.CopyCDRecord(record.bytes);
    }
  }
  // Body is replaced only when something changed and the rich text was built without error.
  if (!changed || out.error()) return false;
  // The current Body items are saved first, so a failed replacement can put them back.
  const richtext::SavedItems saved(note, "Body");
  // The new field takes the flags of the first original Body item.
  if (!richtext::ReplaceRichTextField(note, "Body", items.front().flags, out, kBodyWriteLines)) {
    if (!saved.Restore(note))
      LogLine(1, "ApplyRegularExpressionToUncodeString-the message body could not be put back", 0,
              0);
    return false;
  }
  return true;
}

emailmime::RegexLimits& ModifierRegexLimits() {
  // A function-local static is built once, safely across threads, and shared by every rule of
  // every modifier.
  static emailmime::RegexLimits limits;
  return limits;
}

std::string DirectoryValue(const std::string& view, const std::string& key, const std::string& item,
                           bool unique) {
  const std::string name_spaces[] = {view};
  const std::string names[] = {key};
  const std::string items[] = {item};
  NAMES_LOOKUP lookup;
  // One name space, one key and one item are looked up. The result is the first match's first
  // value, or empty on a failed lookup, no match, or more than one match when `unique` is set.
  if (NAMELookup2("", 0, name_spaces, names, items, &lookup) != NOERROR) return {};
  WORD matches = 0;
  const NameMatchSet* set = NAMELocateNextName2(lookup, nullptr, &matches);
  if (set == nullptr || matches == 0 || (unique && matches != 1)) return {};
  const NameMatch* match = NAMELocateNextMatch2(*set, nullptr);
  std::string buf(kDirectoryValueBytes, '\0');
  if (match == nullptr ||
      NAMEGetTextItem2(*match, 0, 0, buf.data(), kDirectoryValueBytes) != NOERROR)
    return {};
  // The value is read into a buffer of the largest item size and cut at its first NUL.
  buf.resize(buf.find('\0'));
  return buf;
}

bool EmailModifyItems::SetRegularExpression(const std::vector<icu::UnicodeString>& expressions) {
  // The expressions are only stored here, and `valid` stays false until Compile succeeds.
  valid = false;
  expressions_ = expressions;
  if (expressions.empty()) {
    LogLine(1, "EmailModifyItems::SetRegularExpression-zero items passed in!", 0, 0);
    return false;
  }
  return true;
}

bool EmailModifyItems::Compile() {
  patterns_.clear();
  valid = false;
  if (expressions_.empty()) return false;
  bool ok = true;
  // Trailing NUL characters are removed before compiling. Compiling is all or nothing: of three
  // expressions where the second fails, none is kept and the rule stays invalid.
  for (icu::UnicodeString expression : expressions_) {
    while (!expression.isEmpty() && expression.charAt(expression.length() - 1) == 0)
      expression.truncate(expression.length() - 1);
    std::string error;
    std::unique_ptr<emailmime::RulePattern> p =
        emailmime::CompileRuleExpression(expression, replaceText, &error);
    if (p == nullptr) {
      LogLine(1,
              "EmailModifyItems::SetRegularExpression INTERNAL ERROR - Failed to create "
              "RegexPattern:%s - %s",
              0, 0, Utf8(expression).c_str(), error.c_str());
      ok = false;
      continue;
    }
    patterns_.push_back(std::move(p));
  }
  if (!ok) {
    LogLine(1, "EmailModifyItems::SetRegularExpression-bError false", 0, 0);
    patterns_.clear();
    return false;
  }
  valid = true;
  return true;
}

void EmailModifier::Prepare() const {
  // call_once compiles each modifier a single time, even when several messages reach it at once.
  // Name lookups are skipped because ExtractItemDetails already marked them valid.
  std::call_once(prepared_, [this] {
    for (const std::unique_ptr<EmailModifyItems>& item : items)
      if (!item->IsNameLookup()) item->Compile();
  });
}

// Returns 0 when the text changed, with the result in `output`; otherwise returns 1, with `output`
// equal to the input.
int EmailModifyItems::DoReplaceAll(const icu::UnicodeString& input,
                                   icu::UnicodeString* output) const {
  *output = input;
  if (!valid) {
    LogLine(1, "EmailModifyItems::DoReplaceAll INTERNAL ERROR - called on invalid opject:", 0, 0);
    return 1;
  }
  if (IsNameLookup()) {
    // The value is the lookup's key as it is: it never becomes template text.
    const std::string found = DirectoryValue(Lmbcs(viewName), Lmbcs(input), Lmbcs(fieldName));
    if (found.empty()) return 1;
    *output = LmbcsToUnicode(found);
    return 0;
  }
  icu::UnicodeString work = input;
  bool changed = false;
  // Expressions run in order, each on the previous result. If "a"→"b" is followed by "b"→"c", then
  // "a" ends as "c".
  for (const std::unique_ptr<emailmime::RulePattern>& pattern : patterns_) {
    icu::UnicodeString next;
    std::string error;
    const emailmime::ReplaceOutcome outcome =
        emailmime::RunReplaceAll(*pattern, work, replaceText, ModifierRegexLimits(), &next, &error);
    if (outcome == emailmime::ReplaceOutcome::kReplaced) {
      work = std::move(next);
      changed = true;
    } else if (outcome != emailmime::ReplaceOutcome::kNoMatch) {
      // A rule that could not finish rewrites nothing, not even what its earlier expressions did.
      LogLine(1,
              "EmailModifyItems::DoReplaceAll-rule %d stopped (%s %s) on %d characters: nothing "
              "replaced",
              0, 0, static_cast<int>(orderNumber), emailmime::OutcomeName(outcome), error.c_str(),
              static_cast<int>(work.length()));
      return 1;
    }
  }
  if (!changed) return 1;
  *output = std::move(work);
  return 0;
}

void EmailModifier::ExtractItemDetails(EmailModifyItems* item, NOTEHANDLE doc) {
  NUMBER n = 0;
  if (NSFItemGetNumber(doc, "LinkNumber", &n)) item->orderNumber = static_cast<int32_t>(n);
  // Only the text "1" makes a body rule; any other value, or none, makes a field rule.
  item->type = ReadItemText(doc, "MailModifierItemType", 16) == "1" ? kRuleBody : kRuleField;
  if (item->type == kRuleBody) ++bodyRuleCount;
  NUMBER ft = 0;
  NSFItemGetNumber(doc, "MailModifierItemTypeField", &ft);
  // A missing or zero MailModifierItemTypeField reads as 1.
  item->fieldType = ft == 0 ? 1 : static_cast<uint32_t>(ft);
  auto whole = [doc](std::string_view item_name) {
    return LmbcsToUnicode(NSFItemGetTextString(doc, item_name).value_or(std::string()));
  };
  item->replaceText = whole("MailModifierItemReplaceText");
  item->otherField = whole("MailModifierItemOtherField");
  item->fieldName = whole("MailModifierItemFieldName");
  item->viewName = whole("MailModifierItemViewName");
  // Name lookups take no expressions and count as valid right away.
  if (item->IsNameLookup()) {
    item->valid = true;
    return;
  }
  std::vector<icu::UnicodeString> expressions;
  for (const std::string& e : NSFItemGetTextList(doc, "MailModifierItemRegExp"))
    expressions.push_back(LmbcsToUnicode(e));
  // The rule stays invalid until Prepare compiles it.
  item->SetRegularExpression(expressions);
}

void EmailModifier::ExtractItems(DBHANDLE db, NOTEHANDLE doc) {
  std::vector<NOTEID> ids;
  // The modifier's rules are the response documents of its own document.
  if (STATUS st = NSFDbGetResponses(db, NSFNoteGetId(doc), &ids)) {
    LogLine(1, "EmailModifier::ExtractItems-Invalid IDTable Handle", 0, st);
    return;
  }
  if (ids.empty()) {
    LogLine(0, "EmailModifier::ExtractItems-There are no items", 0, 0);
    return;
  }
  for (NOTEID id : ids) {
    UniqueNote note;
    // A rule document that cannot be opened is skipped; the other rules still load.
    if (STATUS st = NSFNoteOpen(db, id, 0, note.out())) {
      LogLine(1, "EmailModifier::ExtractItems-Failed to open liked resposne", 0, st);
      continue;
    }
    auto item = std::make_unique<EmailModifyItems>();
    ExtractItemDetails(item.get(), note.get());
    items.push_back(std::move(item));
  }
  // Rules run in LinkNumber order. stable_sort keeps rules with equal numbers in the order their
  // responses were listed.
  std::stable_sort(
      items.begin(), items.end(),
      [](const std::unique_ptr<EmailModifyItems>& a, const std::unique_ptr<EmailModifyItems>& b) {
        return a->orderNumber < b->orderNumber;
      });
}

const EmailModifier* GetModifierName(const SignatureCache& cache, NOTEHANDLE config) {
  const std::optional<std::string> name = NSFItemGetTextString(config, "ModifierName");
  if (!name || name->empty()) {
    LogLine(0, "GetModifierName-no EmailModidifier associated with this configuration document", 0,
            0);
    return nullptr;
  }
  const icu::UnicodeString wanted = LmbcsToUnicode(*name);
  // Names are compared exactly, case included, and the first entry that has a modifier wins.
  // Prepare runs before the modifier is returned, so its rules are compiled.
  for (const MailModifierEntry& entry : cache.mailModifiers()) {
    if (entry.name == wanted && entry.modifier) {
      entry.modifier->Prepare();
      return entry.modifier.get();
    }
  }
  LogLine(1, "GetModifierName-The modifier below was not found", 0, 0);
  LogLine(1, "%s", 0, 0, Utf8(wanted).c_str());
  return nullptr;
}

bool ApplyRegularExpressionToUncodeString(const EmailModifier* modifier, icu::UnicodeString* text) {
  if (modifier == nullptr) {
    LogLine(0,
            "ApplyRegularExpressionToUncodeString-no EmailModidifier associated with this "
            "configuration document in cache",
            0, 0);
    return false;
  }
  bool changed = false;
  // Body rules run in LinkNumber order, each on the text the earlier rules produced.
  for (const std::unique_ptr<EmailModifyItems>& item : modifier->items) {
    if (item->type != kRuleBody) continue;
    icu::UnicodeString out;
    if (item->DoReplaceAll(*text, &out) == 0) {
      *text = std::move(out);
      changed = true;
    }
  }
  return changed;
}

void ApplyOtherFieldRegularExpression(NOTEHANDLE note, const EmailModifier* modifier) {
  if (modifier == nullptr) {
    LogLine(0,
            "ApplyOtherFieldRegularExpression-no EmailModidifier associated with this "
            "configuration document in cache",
            0, 0);
    return;
  }
  // Addresses are corrected before the field rules, so a rule that names an iNet field sees the
  // written addresses.
  if (modifier->fixAddresses) CorrectInetAddresses(note);
  for (const std::unique_ptr<EmailModifyItems>& item : modifier->items)
    ApplyRegualtExpressionToField(note, *item);
}

void CorrectInetAddresses(NOTEHANDLE note) {
  std::string domain;
  (void)AddInGetServerDomain(&domain);
  // A domain that cannot be read stays empty. Every entry is then looked up whole, because an
  // empty entry domain never takes the matching branch.
  icu::UnicodeString upper = LmbcsToUnicode(domain);
  upper.toUpper();
  CorrectInetAddressesField(note, "From", "iNetFrom", upper);
  CorrectInetAddressesField(note, "SendTo", "iNetSendTo", upper);
  CorrectInetAddressesField(note, "CopyTo", "iNetCopyTo", upper);
  CorrectInetAddressesField(note, "BlindCopyTo", "iNetBlindCopyTo", upper);
}

bool ApplyModifierToMimeParts(const EmailModifier& modifier, emailmime::MimeParts* parts) {
  if (modifier.bodyRuleCount == 0) return false;
  bool changed = false;
  // Parts are numbered from 1, and the loop stops as soon as the parts report an error.
  for (size_t i = 1; i <= parts->GetNumberOfParts() && !parts->error(); ++i) {
    const std::string& headers = parts->GetMimeStruct(i)->headers;
    // Only user text, plain text and calendar parts are rewritten; every other part is skipped.
    if (!emailmime::IsUserText(headers) && !emailmime::IsUserTextPlain(headers) &&
        !emailmime::IsCalendarPart(headers))
      continue;
    if (ApplyToPart(modifier, parts, i)) changed = true;
  }
  return changed;
}

}  // namespace zodi
