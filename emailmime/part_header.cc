/*
 * Rewrites a text part's header block field by field. SplitHeaderBlock gives the fields and their
 * separator, and each field's trailing line end is split off so only its text is edited.
 * SetCharsetParameter edits one parameter in place inside an existing Content-Type. Other fields
 * pass through as raw bytes, and missing fields are appended before the separator with the block's
 * own line end.
 */
#include "emailmime/part_header.h"

#include "emailmime/header_block.h"
#include "platform/base/ascii.h"

namespace emailmime {
namespace {

using platform::AsciiEqualsNoCase;

// Blanks and line-end characters both count, so folded whitespace around a parameter name or after
// "=" is skipped.
bool IsFoldingSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The raw text of a field without its final line end, and that line end.
void SplitLineEnd(std::string_view raw, std::string_view* text, std::string_view* end) {
  // Only trailing CR and LF are stripped: a field ending in a CRLF, with a CRLF-tab fold inside,
  // keeps that fold in its text.
  size_t n = raw.size();
  while (n > 0 && (raw[n - 1] == '\r' || raw[n - 1] == '\n')) --n;
  *text = raw.substr(0, n);
  *end = raw.substr(n);
}

// The end of a quoted string that starts at s[pos] == '"' (past its closing quote, or the end).
size_t QuotedEnd(std::string_view s, size_t pos) {
  for (size_t i = pos + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      // A backslash escapes the next character, so an escaped quote does not close the string; an
      // unclosed string runs to the end.
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// Sets the charset parameter inside a raw Content-Type field (without its final line end).
std::string SetCharsetParameter(std::string_view field, std::string_view charset) {
  const std::string quoted = "\"" + std::string(charset) + "\"";
  size_t pos = field.find(':');
  // A field without a colon has nothing to edit and comes back unchanged.
  if (pos == std::string_view::npos) return std::string(field);
  ++pos;
  // Parameters start after each ';' that is outside quotes.
  while (pos < field.size()) {
    size_t semi = pos;
    while (semi < field.size() && field[semi] != ';') {
      // Semicolons inside a quoted value are skipped, so name="x;charset=y.htm" is not taken for a
      // charset parameter.
      semi = field[semi] == '"' ? QuotedEnd(field, semi) : semi + 1;
    }
    if (semi >= field.size()) break;
    size_t name_begin = semi + 1;
    size_t eq = name_begin;
    while (eq < field.size() && field[eq] != '=' && field[eq] != ';') ++eq;
    pos = eq;
    // A parameter with no "=" before the next ";" is passed over; the next round starts at that
    // ";".
    if (eq >= field.size() || field[eq] == ';') continue;
    std::string_view name = field.substr(name_begin, eq - name_begin);
    while (!name.empty() && IsFoldingSpace(name.front())) name.remove_prefix(1);
    while (!name.empty() && IsFoldingSpace(name.back())) name.remove_suffix(1);
    size_t vb = eq + 1;
    while (vb < field.size() && IsFoldingSpace(field[vb])) ++vb;
    size_t ve = vb;
    if (ve < field.size() && field[ve] == '"') {
      ve = QuotedEnd(field, ve);
    } else {
      while (ve < field.size() && field[ve] != ';' && !IsFoldingSpace(field[ve])) ++ve;
    }
    if (AsciiEqualsNoCase(name, "charset")) {
      std::string out(field);
      // Only the value is replaced, so the name's case and the blanks around "=" stay: CharSet =
      // "us-ascii" becomes CharSet = "UTF-8".
      out.replace(vb, ve - vb, quoted);
      return out;
    }
    pos = ve;
  }
  std::string_view trimmed = field;
  while (!trimmed.empty() && IsFoldingSpace(trimmed.back())) trimmed.remove_suffix(1);
  std::string out(trimmed);
  // A trailing ";" is dropped so the appended parameter does not leave two in a row.
  if (!out.empty() && out.back() == ';') out.pop_back();
  out += "; charset=" + quoted;
  return out;
}

}  // namespace

std::string RewriteTextPartHeader(std::string_view headers, std::string_view media_type,
                                  bool replace_type, std::string_view charset,
                                  std::string_view encoding) {
  const HeaderBlock block = SplitHeaderBlock(headers);
  const std::string le(LineEndOf(block));
  auto content_type = [&](std::string_view name) {
    std::string v = std::string(name) + ": " + std::string(media_type);
    if (!charset.empty()) v += "; charset=\"" + std::string(charset) + "\"";
    return v;
  };
  std::string out;
  out.reserve(headers.size() + 64);
  bool have_type = false, have_encoding = false;
  for (const HeaderField& f : block.fields) {
    std::string_view text, end;
    SplitLineEnd(f.raw, &text, &end);
    if (end.empty()) end = le;
    // Only the first Content-Type is rewritten; a later one falls to the last branch and is copied
    // as it is.
    if (!f.name.empty() && AsciiEqualsNoCase(f.name, "Content-Type") && !have_type) {
      have_type = true;
      if (replace_type) {
        out += content_type(f.name);
      } else if (!charset.empty()) {
        out += SetCharsetParameter(text, charset);
      } else {
        out += text;
      }
      out += end;
    } else if (!f.name.empty() && AsciiEqualsNoCase(f.name, "Content-Transfer-Encoding") &&
               !encoding.empty()) {
      if (have_encoding) continue;
      have_encoding = true;
      out += std::string(f.name) + ": " + std::string(encoding);
      out += end;
    } else {
      out += f.raw;
      // A last field without its line end (a block cut short) still ends its line.
      if (f.raw.empty() || (f.raw.back() != '\n' && f.raw.back() != '\r')) out += le;
    }
  }
  if (!have_type) out += content_type("Content-Type") + le;
  if (!have_encoding && !encoding.empty())
    out += "Content-Transfer-Encoding: " + std::string(encoding) + le;
  // The block's own separator, or the line end when the block had none, ends the headers.
  out += block.separator.empty() ? std::string_view(le) : block.separator;
  return out;
}

}  // namespace emailmime
