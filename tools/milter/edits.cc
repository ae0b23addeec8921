#include "tools/milter/edits.h"

#include <map>

#include "platform/base/ascii.h"

namespace zmilter {

namespace {

// The end of the line starting at `at` (the index of its line end, or the text's size) and the
// length of that line end.
size_t LineEnd(std::string_view text, size_t at, size_t* eol_len) {
  size_t lf = text.find('\n', at);
  if (lf == std::string_view::npos) {
    *eol_len = 0;
    return text.size();
  }
  *eol_len = 1;
  if (lf > at && text[lf - 1] == '\r') {
    *eol_len = 2;
    return lf - 1;
  }
  return lf;
}

// The length of a field name at the start of `line` (printable ASCII but the colon, then the
// colon), or 0 when the line is no field.
size_t FieldNameLength(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] > ' ' && line[i] < 127 && line[i] != ':') ++i;
  return i > 0 && i < line.size() && line[i] == ':' ? i : 0;
}

// Field names compare without regard to ASCII case: the key of a name.
std::string NameKey(std::string_view name) {
  return platform::AsciiLower(name);
}

}  // namespace

std::string ComposeMessage(const std::vector<HeaderField>& headers, std::string_view body) {
  std::string out;
  size_t size = body.size() + 2;
  for (const HeaderField& h : headers) size += h.name.size() + h.value.size() + 3;
  out.reserve(size);
  for (const HeaderField& h : headers) {
    out += h.name;
    out += ':';
    out += h.value;
    out += "\r\n";
  }
  out += "\r\n";
  out += body;
  return out;
}

void SplitMessage(std::string_view message, std::vector<HeaderField>* headers, std::string* body) {
  headers->clear();
  body->clear();
  size_t at = 0;
  while (at < message.size()) {
    size_t eol_len = 0;
    size_t end = LineEnd(message, at, &eol_len);
    std::string_view line = message.substr(at, end - at);
    if (line.empty()) {  // the empty line that ends the header block
      *body = std::string(message.substr(end + eol_len));
      return;
    }
    const bool continuation = line[0] == ' ' || line[0] == '\t';
    if (continuation && !headers->empty()) {
      // The line end before it is part of the value; the previous field's line ended at `at`.
      std::string_view before = message.substr(0, at);
      size_t prev_eol = before.size() >= 2 && before.ends_with("\r\n") ? 2 : 1;
      headers->back().value += std::string(before.substr(before.size() - prev_eol)) +
                               std::string(line);
    } else if (size_t n = FieldNameLength(line); n > 0) {
      headers->push_back({std::string(line.substr(0, n)), std::string(line.substr(n + 1))});
    } else {
      *body = std::string(message.substr(at));
      return;
    }
    at = end + eol_len;
  }
}

MessageEdits ComputeEdits(const std::vector<HeaderField>& received_headers,
                          std::string_view received_body, std::string_view written) {
  MessageEdits edits;
  std::vector<HeaderField> out_headers;
  std::string out_body;
  SplitMessage(written, &out_headers, &out_body);

  // Occurrences of each name, in order, on both sides.
  std::map<std::string, std::vector<const HeaderField*>> before, after;
  for (const HeaderField& h : received_headers) before[NameKey(h.name)].push_back(&h);
  for (const HeaderField& h : out_headers) after[NameKey(h.name)].push_back(&h);

  for (const auto& [key, olds] : before) {
    const auto it = after.find(key);
    const size_t kept = it == after.end() ? 0 : std::min(olds.size(), it->second.size());
    for (size_t i = 0; i < kept; ++i) {
      const HeaderField& now = *it->second[i];
      if (olds[i]->value != now.value) {  // a name's case cannot be changed, nor matters
        edits.headers.push_back({HeaderEdit::Kind::kChange, now.name, i + 1, now.value});
      }
    }
    for (size_t i = olds.size(); i > kept; --i) {
      edits.headers.push_back({HeaderEdit::Kind::kDelete, olds[i - 1]->name, i, {}});
    }
  }
  // Additions in the order the written message has them. A field is new when its name has more
  // occurrences by then than the received header had.
  std::map<std::string, size_t> seen;
  std::vector<bool> is_new(out_headers.size());
  size_t last_old = 0;  // one past the last field that was there before
  for (size_t i = 0; i < out_headers.size(); ++i) {
    const std::string key = NameKey(out_headers[i].name);
    const size_t nth = ++seen[key];
    const auto old = before.find(key);
    is_new[i] = old == before.end() || nth > old->second.size();
    if (!is_new[i]) last_old = i + 1;
  }
  for (size_t i = 0; i < out_headers.size(); ++i) {
    if (!is_new[i]) continue;
    const HeaderField& h = out_headers[i];
    if (i >= last_old) {
      edits.headers.push_back({HeaderEdit::Kind::kAdd, h.name, 0, h.value});
    } else {
      edits.headers.push_back({HeaderEdit::Kind::kInsert, h.name, i, h.value});
    }
  }
  if (out_body != received_body) {
    edits.replace_body = true;
    edits.body = std::move(out_body);
  }
  return edits;
}

}  // namespace zmilter
