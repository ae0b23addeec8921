/*
 * Parses LDIF text in two passes. Physical lines are first unfolded into logical lines with
 * comments removed, then grouped into entries, each opened by a dn line and closed by a blank line
 * or the end of the text. Every refusal goes through fail, which records the source and line and
 * returns ERR_ADMIN_SYNTAX, so parsing stops at the first problem. LdifLine writes the reverse
 * form.
 */
#include "tools/admin/ldif.h"

#include "emailmime/header_text.h"
#include "platform/base/base64.h"
#include "platform/base/status.h"
#include "tools/admin/text_util.h"

namespace zoza::admin {

using namespace platform;

namespace {

// One unfolded line with the number of the physical line it started on, so diagnostics point at
// the start of a folded value.
struct LogicalLine {
  std::string text;
  int line = 0;
};

}  // namespace

std::vector<const LdifAttribute*> LdifEntry::All(std::string_view name) const {
  std::vector<const LdifAttribute*> out;
  for (const LdifAttribute& a : attributes)
    if (a.name == name) out.push_back(&a);
  return out;
}

std::string LdifEntry::First(std::string_view name) const {
  for (const LdifAttribute& a : attributes)
    if (a.name == name) return a.value;
  return {};
}

STATUS ParseLdif(std::string_view text, const std::string& source, std::vector<LdifEntry>* entries,
                 Diagnostics* diags) {
  entries->clear();
  auto fail = [&](int line, std::string message) {
    diags->Add(Diagnostic{.file = source, .line = line, .message = std::move(message)});
    return ERR_ADMIN_SYNTAX;
  };
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark

  // Physical lines into logical lines: folded lines joined, comments dropped, blank lines kept
  // (as empty texts) because they end records.
  std::vector<LogicalLine> lines;
  bool in_comment = false;
  int number = 0;
  size_t pos = 0;
  // The test is <= so that a last line without a newline is still read. A text ending in a newline
  // yields a final empty line, which is not kept: "dn: a\n" gives one logical line.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(pos, end - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    ++number;
    bool last = end >= text.size();
    pos = end + 1;
    // A continuation adds its text minus the one leading blank. After a comment it is dropped with
    // the comment. After a blank line, or at the start, there is nothing for it to continue.
    if (!l.empty() && l[0] == ' ') {
      if (in_comment) continue;
      if (lines.empty() || lines.back().text.empty())
        return fail(number, "a continued line (starting with a blank) follows no line");
      lines.back().text.append(l.substr(1));
      continue;
    }
    in_comment = !l.empty() && l[0] == '#';
    if (in_comment) continue;
    if (!(last && l.empty())) lines.push_back({std::string(l), number});
    if (last) break;
  }

  LdifEntry current;
  bool open = false;
  bool first_line = true;
  for (const LogicalLine& ll : lines) {
    // Consecutive blank lines only reset an empty entry, so several blank lines between records
    // are accepted.
    if (ll.text.empty()) {
      if (open) entries->push_back(std::move(current));
      current = LdifEntry();
      open = false;
      continue;
    }
    size_t colon = ll.text.find(':');
    if (colon == std::string::npos || colon == 0)
      return fail(ll.line, "expected 'attribute: value'");
    std::string name = AsciiLower(ll.text.substr(0, colon));
    std::string_view rest = std::string_view(ll.text).substr(colon + 1);
    std::string value;
    // After "::" the trimmed text is decoded strictly. Otherwise only leading spaces are dropped,
    // so "cn:   x" gives "x" while trailing blanks stay.
    if (!rest.empty() && rest[0] == ':') {
      if (!Base64Decode(Trim(rest.substr(1)), &value, Base64Decoder::Mode::kStrict))
        return fail(ll.line, "the base64 value of '" + name + "' is not valid base64");
    } else if (!rest.empty() && rest[0] == '<') {
      return fail(ll.line, "'" + name +
                               "' takes its value from a URL; write the value itself (URL values "
                               "are not read)");
    } else {
      size_t b = rest.find_first_not_of(' ');
      value = b == std::string_view::npos ? std::string() : std::string(rest.substr(b));
    }
    if (!emailmime::IsValidUtf8(value))
      return fail(ll.line, "the value of '" + name + "' is not UTF-8");
    // "version" is taken as the version line only before any other attribute line. Later it is an
    // ordinary attribute, and outside an entry it is refused for lacking a dn.
    if (first_line && !open && name == "version") {
      first_line = false;
      if (value != "1") return fail(ll.line, "only LDIF version 1 is known");
      continue;
    }
    first_line = false;
    if (!open) {
      if (name != "dn") return fail(ll.line, "an entry starts with its 'dn:' line");
      current.dn = value;
      current.line = ll.line;
      open = true;
      continue;
    }
    if (name == "dn") return fail(ll.line, "a second 'dn:' line; separate entries by a blank line");
    if (name == "changetype")
      return fail(ll.line, "change records are not read; give every entry as a content record");
    if (name == "control") return fail(ll.line, "controls are not read");
    current.attributes.push_back({name, std::move(value), ll.line});
  }
  if (open) entries->push_back(std::move(current));
  return NOERROR;
}

std::string LdifLine(std::string_view name, std::string_view value) {
  // A value starting with a blank, ':' or '<', ending in a blank, or holding NUL, CR, LF or a byte
  // above 0x7F goes to base64. Otherwise reading would strip the leading blank or take ':' or '<'
  // as a marker. An empty value stays plain as "name: ".
  bool safe = true;
  if (!value.empty() &&
      (value[0] == ' ' || value[0] == ':' || value[0] == '<' || value.back() == ' '))
    safe = false;
  for (unsigned char c : value)
    if (c == 0 || c == '\n' || c == '\r' || c >= 0x80) safe = false;
  std::string line = std::string(name) + (safe ? ": " : ":: ");
  if (safe) {
    line += value;
  } else {
    line += Base64Encode(value);
  }
  // Fold at 76 columns: continuation lines start with one blank.
  std::string out;
  size_t pos = 0;
  // The first line holds 76 characters and each continuation 75 plus its blank, so a 200-character
  // line becomes 76, 75 and 49.
  out += line.substr(0, 76);
  pos = 76;
  while (pos < line.size()) {
    out += "\n ";
    out += line.substr(pos, 75);
    pos += 75;
  }
  out += "\n";
  return out;
}

}  // namespace zoza::admin
