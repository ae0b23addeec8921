#include "emailmime/header_block.h"

#include <algorithm>
#include <cstring>

#include "emailmime/mime_limits.h"
#include "platform/base/ascii.h"

namespace emailmime {
namespace {

using platform::AsciiEqualsNoCase;
using platform::AsciiStartsWithNoCase;
using platform::IsAsciiBlank;
using platform::Trim;

// Reads one parameter value at s[*pos]: a quoted string (backslash escapes undone; an unclosed
// quote runs to the end) or a bare token up to ";".
std::string ReadParamValue(std::string_view s, size_t* pos) {
  std::string out;
  size_t i = *pos;
  while (i < s.size() && IsAsciiBlank(s[i])) ++i;
  if (i < s.size() && s[i] == '"') {
    ++i;
    while (i < s.size() && s[i] != '"') {
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      out.push_back(s[i++]);
    }
    if (i < s.size()) ++i;  // closing quote
    while (i < s.size() && s[i] != ';') ++i;
  } else {
    size_t start = i;
    while (i < s.size() && s[i] != ';') ++i;
    out = std::string(Trim(s.substr(start, i - start)));
  }
  *pos = i;
  return out;
}

}  // namespace

Line NextLine(std::string_view s, size_t pos) {
  Line line;
  line.begin = pos;
  // This runs for every line of every message: the line end is found with memchr rather than
  // byte by byte, in windows, so that a message whose lines all end in a bare CR (or with no line
  // end at all) costs no more than one pass either.
  constexpr size_t kWindow = 256;
  const char* const base = s.data();
  size_t i = pos;
  while (i < s.size()) {
    const size_t w = std::min(s.size() - i, kWindow);
    const void* lf = std::memchr(base + i, '\n', w);
    const size_t stop =
        lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - base) : i + w;
    if (const void* cr = std::memchr(base + i, '\r', stop - i)) {
      i = static_cast<size_t>(static_cast<const char*>(cr) - base);
      break;
    }
    i = stop;
    if (lf != nullptr) break;
  }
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

HeaderLineKind ClassifyHeaderLine(std::string_view content) {
  if (content.empty()) return HeaderLineKind::kBlank;
  if (IsAsciiBlank(content[0])) return HeaderLineKind::kContinuation;
  size_t i = 0;
  while (i < content.size()) {
    unsigned char c = static_cast<unsigned char>(content[i]);
    if (c == ':' || c < 0x21 || c > 0x7E) break;
    ++i;
  }
  if (i == 0) return HeaderLineKind::kOther;
  size_t name_end = i;
  while (i < content.size() && IsAsciiBlank(content[i])) ++i;
  if (i < content.size() && content[i] == ':' && name_end > 0) return HeaderLineKind::kField;
  return HeaderLineKind::kOther;
}

std::string_view ForEachHeaderField(std::string_view block, HeaderFieldFn fn, void* context) {
  // A field is handed on once the line after it shows it has no further continuation line.
  HeaderField field;
  bool have = false;
  std::string_view separator;
  size_t pos = 0;
  while (pos < block.size()) {
    Line line = NextLine(block, pos);
    std::string_view content = line.Content(block);
    HeaderLineKind kind = ClassifyHeaderLine(content);
    if (kind == HeaderLineKind::kBlank) {
      separator = block.substr(line.begin, line.end - line.begin);
      break;
    }
    if (kind == HeaderLineKind::kContinuation && have &&
        field.raw.data() + field.raw.size() == block.data() + pos) {
      field.raw = std::string_view(field.raw.data(), field.raw.size() + (line.end - line.begin));
      field.value = std::string_view(field.value.data(),
                                     block.data() + line.content_end - field.value.data());
    } else {
      if (have) fn(context, field);
      field = HeaderField();
      field.raw = block.substr(line.begin, line.end - line.begin);
      if (kind == HeaderLineKind::kField) {
        size_t colon = content.find(':');
        field.name = Trim(content.substr(0, colon));
        field.value = content.substr(colon + 1);
      } else {
        field.value = content;  // name-less: an envelope line or a stray continuation
      }
      have = true;
    }
    pos = line.end;
  }
  if (have) fn(context, field);
  return separator;
}

HeaderBlock SplitHeaderBlock(std::string_view block) {
  HeaderBlock out;
  // A part's header block has a few fields: room for them in one allocation rather than growing
  // one field at a time (a message's own header block grows on from there).
  out.fields.reserve(8);
  out.separator = ForEachHeaderField(block, [&](const HeaderField& f) { out.fields.push_back(f); });
  return out;
}

std::string_view UnfoldedView(std::string_view value, std::string* storage) {
  if (value.find('\r') == std::string_view::npos && value.find('\n') == std::string_view::npos)
    return Trim(value);
  storage->clear();
  storage->reserve(value.size());
  for (char c : value) {
    if (c != '\r' && c != '\n') storage->push_back(c);
  }
  return Trim(*storage);
}

std::string Unfold(std::string_view value) {
  std::string storage;
  return std::string(UnfoldedView(value, &storage));
}

namespace {

// Calls fn(name, value) for every "name=value" parameter of an unfolded field value, in order:
// each after a ";" (the text before the first ";" is the field's own value). Pieces without "="
// are skipped.
template <typename Fn>
void ForEachParameter(std::string_view s, Fn fn) {
  size_t semi = s.find(';');
  size_t pos = semi == std::string_view::npos ? s.size() : semi + 1;
  while (pos < s.size()) {
    size_t eq = pos;
    while (eq < s.size() && s[eq] != '=' && s[eq] != ';') ++eq;
    std::string_view name = Trim(s.substr(pos, eq - pos));
    if (eq >= s.size() || s[eq] == ';') {
      pos = eq + 1;
      continue;
    }
    pos = eq + 1;
    std::string val = ReadParamValue(s, &pos);
    if (pos < s.size()) ++pos;  // the ';'
    fn(name, std::move(val));
  }
}

}  // namespace

namespace {

// FieldValueToken of an unfolded value.
std::string TokenOfUnfolded(std::string_view v) {
  std::string_view token = Trim(v.substr(0, v.find(';')));
  // Comments after the value ("text/plain (ASCII)") are not part of it.
  if (size_t paren = token.find('('); paren != std::string_view::npos) {
    token = Trim(token.substr(0, paren));
  }
  return platform::AsciiLower(token);
}

}  // namespace

std::string FieldValueToken(std::string_view value) {
  std::string storage;
  return TokenOfUnfolded(UnfoldedView(value, &storage));
}

ContentType ParseContentType(std::string_view value) {
  ContentType ct;
  std::string storage;
  const std::string_view unfolded = UnfoldedView(value, &storage);
  ct.type = TokenOfUnfolded(unfolded);
  bool have_boundary = false, have_charset = false;
  ForEachParameter(unfolded, [&](std::string_view name, std::string val) {
    if (AsciiEqualsNoCase(name, "boundary") && !have_boundary) {
      have_boundary = true;
      while (!val.empty() && IsAsciiBlank(val.back())) val.pop_back();
      ct.boundary = std::move(val);
    } else if (AsciiEqualsNoCase(name, "charset") && !have_charset) {
      have_charset = true;
      ct.charset = std::move(val);
    }
  });
  return ct;
}

std::string FieldParameter(std::string_view value, std::string_view name) {
  std::string out;
  bool found = false;
  std::string storage;
  ForEachParameter(UnfoldedView(value, &storage), [&](std::string_view n, std::string val) {
    if (!found && AsciiEqualsNoCase(n, name)) {
      found = true;
      out = std::move(val);
    }
  });
  return out;
}

const HeaderField* FindField(const HeaderBlock& block, std::string_view name) {
  for (const HeaderField& f : block.fields) {
    if (AsciiEqualsNoCase(f.name, name)) return &f;
  }
  return nullptr;
}

bool IsMimeField(std::string_view name) {
  return AsciiStartsWithNoCase(name, "Content-") || AsciiEqualsNoCase(name, "MIME-Version");
}

std::string_view LineEndOf(const HeaderBlock& block) {
  for (const HeaderField& f : block.fields) {
    if (f.raw.ends_with("\r\n")) return "\r\n";
    if (f.raw.ends_with("\n")) return "\n";
    if (f.raw.ends_with("\r")) return "\r";
  }
  if (!block.separator.empty()) return block.separator;
  return "\r\n";
}

std::string RootPartHeaders(const HeaderBlock& block) {
  std::string out;
  bool has_type = false;
  for (const HeaderField& f : block.fields) {
    if (f.name.empty() || !IsMimeField(f.name)) continue;
    out.append(f.raw);
    // A last field cut off by the end of the input still ends its line in the part.
    if (!f.raw.ends_with("\n") && !f.raw.ends_with("\r")) out.append(LineEndOf(block));
    has_type = has_type || AsciiEqualsNoCase(f.name, "Content-Type");
  }
  if (!has_type) {
    out.append("Content-Type: text/plain; charset=us-ascii");
    out.append(LineEndOf(block));
  }
  out.append(block.separator.empty() ? LineEndOf(block) : block.separator);
  if (out.size() > kMaxPartHeaderBytes) return {};
  return out;
}

}  // namespace emailmime
