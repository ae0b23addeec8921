#include "tools/milter/edits.h"

#include <algorithm>
#include <cstdint>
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

namespace {

// Which of `seq` (values distinct) form a longest increasing subsequence: the fields that can stay
// where they are while the others move around them.
std::vector<bool> LongestIncreasing(const std::vector<size_t>& seq) {
  std::vector<size_t> tails;                     // index into seq of the smallest tail per length
  std::vector<size_t> prev(seq.size(), SIZE_MAX);  // predecessor of each element in its run
  for (size_t i = 0; i < seq.size(); ++i) {
    size_t lo = 0, hi = tails.size();
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (seq[tails[mid]] < seq[i]) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo > 0) prev[i] = tails[lo - 1];
    if (lo == tails.size()) {
      tails.push_back(i);
    } else {
      tails[lo] = i;
    }
  }
  std::vector<bool> in(seq.size(), false);
  for (size_t i = tails.empty() ? SIZE_MAX : tails.back(); i != SIZE_MAX; i = prev[i]) in[i] = true;
  return in;
}

}  // namespace

MessageEdits ComputeEdits(const std::vector<HeaderField>& received_headers,
                          std::string_view received_body, std::string_view written) {
  MessageEdits edits;
  std::vector<HeaderField> out_headers;
  std::string out_body;
  SplitMessage(written, &out_headers, &out_body);

  // The n-th field of a name as received is the n-th of that name as written.
  std::map<std::string, std::vector<size_t>> before, after;
  std::vector<size_t> occurrence(received_headers.size());  // 1-based, among its name
  for (size_t i = 0; i < received_headers.size(); ++i) {
    auto& list = before[NameKey(received_headers[i].name)];
    list.push_back(i);
    occurrence[i] = list.size();
  }
  for (size_t j = 0; j < out_headers.size(); ++j) after[NameKey(out_headers[j].name)].push_back(j);
  std::vector<size_t> written_at(received_headers.size(), SIZE_MAX);
  for (const auto& [key, olds] : before) {
    const auto it = after.find(key);
    if (it == after.end()) continue;
    for (size_t n = 0; n < std::min(olds.size(), it->second.size()); ++n) {
      // A field whose name changed case is written anew: the MTA changes values only.
      if (received_headers[olds[n]].name == out_headers[it->second[n]].name)
        written_at[olds[n]] = it->second[n];
    }
  }

  // Fields that kept their order stay in place (changed where their value did); the others are
  // deleted and written anew where they now stand (the exporter moves the top-level MIME fields
  // together when it rewrites them).
  std::vector<size_t> matched, positions;
  for (size_t i = 0; i < received_headers.size(); ++i) {
    if (written_at[i] == SIZE_MAX) continue;
    matched.push_back(i);
    positions.push_back(written_at[i]);
  }
  const std::vector<bool> keep = LongestIncreasing(positions);
  std::vector<bool> in_place(received_headers.size(), false);
  std::vector<bool> written_in_place(out_headers.size(), false);
  size_t last_in_place = 0;  // one past the last written field that stays in place
  for (size_t k = 0; k < matched.size(); ++k) {
    if (!keep[k]) continue;
    in_place[matched[k]] = true;
    written_in_place[positions[k]] = true;
    last_in_place = std::max(last_in_place, positions[k] + 1);
  }

  for (size_t i = 0; i < received_headers.size(); ++i) {
    if (!in_place[i]) continue;
    const HeaderField& now = out_headers[written_at[i]];
    if (received_headers[i].value != now.value)
      edits.headers.push_back({HeaderEdit::Kind::kChange, now.name, occurrence[i], now.value});
  }
  for (const auto& [key, olds] : before) {
    for (size_t n = olds.size(); n > 0; --n) {
      const size_t i = olds[n - 1];
      if (!in_place[i])
        edits.headers.push_back({HeaderEdit::Kind::kDelete, received_headers[i].name, n, {}});
    }
  }
  for (size_t j = 0; j < out_headers.size(); ++j) {
    if (written_in_place[j]) continue;
    const HeaderField& h = out_headers[j];
    if (j >= last_in_place) {
      edits.headers.push_back({HeaderEdit::Kind::kAdd, h.name, 0, h.value});
    } else {
      edits.headers.push_back({HeaderEdit::Kind::kInsert, h.name, j, h.value});
    }
  }
  if (out_body != received_body) {
    edits.replace_body = true;
    edits.body = std::move(out_body);
  }
  return edits;
}

}  // namespace zmilter
