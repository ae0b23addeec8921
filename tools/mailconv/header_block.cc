/*
 * Splits a raw header block into fields whose views point into the caller's bytes, compares names
 * without regard to ASCII case, parses Content-Type values and builds the root part's headers from
 * the MIME fields. SplitHeaderBlock reads the block line by line with NextLine and sorts each line
 * with ClassifyHeaderLine; ParseContentType unfolds the value first and reads each parameter with
 * ReadParamValue. The returned views and fields stay valid only while the input string lives.
 */
#include "tools/mailconv/header_block.h"

#include "tools/mailconv/mailconv.h"

namespace mailconv {
namespace {

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Reads one parameter value at s[*pos]: a quoted string (backslash escapes undone; an unclosed
// quote runs to the end) or a bare token up to ";".
std::string ReadParamValue(std::string_view s, size_t* pos) {
  std::string out;
  size_t i = *pos;
  while (i < s.size() && IsBlank(s[i])) ++i;
  if (i < s.size() && s[i] == '"') {
    ++i;
    while (i < s.size() && s[i] != '"') {
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      out.push_back(s[i++]);
    }
    // Anything after the closing quote, up to the next ';', is dropped: `"x" junk; a=b` read from
    // its start gives x and leaves *pos at the ';'.
    if (i < s.size()) ++i;  // closing quote
    while (i < s.size() && s[i] != ';') ++i;
  } else {
    // A bare token is trimmed of blanks and line ends at both ends.
    size_t start = i;
    while (i < s.size() && s[i] != ';') ++i;
    out = std::string(Trim(s.substr(start, i - start)));
  }
  *pos = i;
  return out;
}

}  // namespace

// The line end may be CR LF, a lone CR or a lone LF; at the end of the input, end equals
// content_end. For "A\r\nB" read from 0, content_end is 1 and end is 3.
Line NextLine(std::string_view s, size_t pos) {
  Line line;
  line.begin = pos;
  size_t i = pos;
  while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
  line.content_end = i;
  if (i >= s.size()) {
    line.end = i;
  } else if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
    line.end = i + 2;
  } else {
    line.end = i + 1;
  }
  return line;
}

// A field name is one or more printable ASCII characters other than ':', and blanks may come
// before the colon, so "Subject : x" is a field. An envelope line such as "From sender" is kOther,
// because the first character after the blank is not ':'.
HeaderLineKind ClassifyHeaderLine(std::string_view content) {
  if (content.empty()) return HeaderLineKind::kBlank;
  if (IsBlank(content[0])) return HeaderLineKind::kContinuation;
  size_t i = 0;
  while (i < content.size()) {
    unsigned char c = static_cast<unsigned char>(content[i]);
    if (c == ':' || c < 0x21 || c > 0x7E) break;
    ++i;
  }
  if (i == 0) return HeaderLineKind::kOther;
  size_t name_end = i;
  while (i < content.size() && IsBlank(content[i])) ++i;
  if (i < content.size() && content[i] == ':' && name_end > 0) return HeaderLineKind::kField;
  return HeaderLineKind::kOther;
}

// The first empty line ends the block and becomes its separator, line end included; a block
// without one leaves separator empty and uses up the whole input.
HeaderBlock SplitHeaderBlock(std::string_view block) {
  HeaderBlock out;
  size_t pos = 0;
  while (pos < block.size()) {
    Line line = NextLine(block, pos);
    std::string_view content = line.Content(block);
    HeaderLineKind kind = ClassifyHeaderLine(content);
    if (kind == HeaderLineKind::kBlank) {
      out.separator = block.substr(line.begin, line.end - line.begin);
      break;
    }
    // A continuation line extends the field before it; one that comes before any field is kept as
    // a name-less field.
    if (kind == HeaderLineKind::kContinuation && !out.fields.empty() &&
        out.fields.back().raw.data() + out.fields.back().raw.size() == block.data() + pos) {
      HeaderField& f = out.fields.back();
      f.raw = std::string_view(f.raw.data(), f.raw.size() + (line.end - line.begin));
      // The value reaches to this line's content end, so it keeps the inner line breaks but not
      // the last one; Unfold removes them.
      f.value = std::string_view(f.value.data(), block.data() + line.content_end - f.value.data());
    } else {
      HeaderField f;
      f.raw = block.substr(line.begin, line.end - line.begin);
      if (kind == HeaderLineKind::kField) {
        size_t colon = content.find(':');
        // The name loses the blanks before the colon; the value starts right after the colon, with
        // its leading blanks kept.
        f.name = Trim(content.substr(0, colon));
        f.value = content.substr(colon + 1);
      } else {
        f.value = content;  // name-less: an envelope line or a stray continuation
      }
      out.fields.push_back(f);
    }
    pos = line.end;
  }
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// Drops every CR and LF but keeps the folding blanks, then trims both ends: "a\r\n b" becomes "a
// b".
std::string Unfold(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return std::string(Trim(out));
}

// The type is lower-cased and parameter names compare without case; only the first boundary and
// the first charset count. `Text/HTML; charset="utf-8"; boundary=x; charset=y` gives text/html,
// charset utf-8 and boundary x.
ContentType ParseContentType(std::string_view value) {
  ContentType ct;
  std::string v = Unfold(value);
  std::string_view s = v;
  size_t semi = s.find(';');
  std::string_view type = Trim(s.substr(0, semi));
  // Comments after the type ("text/plain (ASCII)") are not part of it.
  if (size_t paren = type.find('('); paren != std::string_view::npos) {
    type = Trim(type.substr(0, paren));
  }
  for (char c : type) ct.type.push_back(Lower(c));
  bool have_boundary = false, have_charset = false;
  size_t pos = semi == std::string_view::npos ? s.size() : semi + 1;
  while (pos < s.size()) {
    size_t eq = pos;
    while (eq < s.size() && s[eq] != '=' && s[eq] != ';') ++eq;
    std::string_view name = Trim(s.substr(pos, eq - pos));
    // A parameter without '=', such as "; foo;", is skipped.
    if (eq >= s.size() || s[eq] == ';') {
      pos = eq + 1;
      continue;
    }
    pos = eq + 1;
    std::string val = ReadParamValue(s, &pos);
    if (pos < s.size()) ++pos;  // the ';'
    if (EqualsNoCase(name, "boundary") && !have_boundary) {
      have_boundary = true;
      while (!val.empty() && IsBlank(val.back())) val.pop_back();
      ct.boundary = val;
    } else if (EqualsNoCase(name, "charset") && !have_charset) {
      have_charset = true;
      ct.charset = val;
    }
  }
  return ct;
}

const HeaderField* FindField(const HeaderBlock& block, std::string_view name) {
  for (const HeaderField& f : block.fields) {
    if (EqualsNoCase(f.name, name)) return &f;
  }
  return nullptr;
}

bool IsMimeField(std::string_view name) {
  return StartsWithNoCase(name, "Content-") || EqualsNoCase(name, "MIME-Version");
}

// The line end of the first field that has one decides; otherwise the separator, which is an empty
// line and so holds only its line end; otherwise CR LF.
std::string_view LineEndOf(const HeaderBlock& block) {
  for (const HeaderField& f : block.fields) {
    if (f.raw.ends_with("\r\n")) return "\r\n";
    if (f.raw.ends_with("\n")) return "\n";
    if (f.raw.ends_with("\r")) return "\r";
  }
  if (!block.separator.empty()) return block.separator;
  return "\r\n";
}

// The MIME fields are taken in block order, a us-ascii text/plain Content-Type is added when there
// is none, and the result ends with the block's separator or, if it has none, with a line end.
std::string RootPartHeaders(const HeaderBlock& block) {
  std::string out;
  bool has_type = false;
  for (const HeaderField& f : block.fields) {
    if (f.name.empty() || !IsMimeField(f.name)) continue;
    out.append(f.raw);
    // A last field cut off by the end of the input still ends its line in the part.
    if (!f.raw.ends_with("\n") && !f.raw.ends_with("\r")) out.append(LineEndOf(block));
    has_type = has_type || EqualsNoCase(f.name, "Content-Type");
  }
  if (!has_type) {
    out.append("Content-Type: text/plain; charset=us-ascii");
    out.append(LineEndOf(block));
  }
  out.append(block.separator.empty() ? LineEndOf(block) : block.separator);
  // A result longer than kMaxPartHeaderBytes comes back empty rather than cut short.
  if (out.size() > kMaxPartHeaderBytes) return {};
  return out;
}

}  // namespace mailconv
