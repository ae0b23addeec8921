// Address lists (declared in header_text.h).
#include <string>
#include <string_view>
#include <vector>

#include "emailmime/header_text.h"
#include "platform/base/ascii.h"

namespace emailmime {

using platform::TrimBlanks;

std::vector<std::string> SplitAddressList(std::string_view value) {
  std::vector<std::string> out;
  // The current entry is value[start, i): a view, with no byte copied one at a time, until a line
  // end is left out of it (a folded value); from then on it is built in `cur`.
  size_t start = 0;
  std::string cur;
  bool own = false;
  bool quoted = false;
  int angle = 0, comment = 0;
  auto keep = [&](char c) {
    if (own) cur.push_back(c);
  };
  auto restart = [&](size_t at) {
    start = at;
    own = false;
    cur.clear();
  };
  auto push = [&](size_t end) {
    std::string_view t = TrimBlanks(own ? std::string_view(cur) : value.substr(start, end - start));
    if (!t.empty()) out.emplace_back(t);
  };
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\r' || c == '\n') {
      if (!own) cur.assign(value.substr(start, i - start));
      own = true;
      continue;
    }
    if (quoted) {
      keep(c);
      if (c == '\\' && i + 1 < value.size()) {
        keep(value[++i]);
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (comment > 0) {
      keep(c);
      if (c == '\\' && i + 1 < value.size())
        keep(value[++i]);
      else if (c == '(')
        ++comment;
      else if (c == ')')
        --comment;
      continue;
    }
    if (c == '"')
      quoted = true;
    else if (c == '(')
      comment = 1;
    else if (c == '<')
      ++angle;
    else if (c == '>' && angle > 0)
      --angle;
    if (angle == 0 && (c == ',' || c == ';')) {
      push(i);
      restart(i + 1);
      continue;
    }
    if (angle == 0 && c == ':') {
      restart(i + 1);  // a group name
      continue;
    }
    keep(c);
  }
  push(value.size());
  return out;
}

std::string AddrSpecOf(std::string_view mailbox) {
  bool quoted = false;
  size_t open = std::string_view::npos;
  for (size_t i = 0; i < mailbox.size(); ++i) {
    char c = mailbox[i];
    if (c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '<') {
      open = i;
    } else if (!quoted && c == '>' && open != std::string_view::npos) {
      return std::string(TrimBlanks(mailbox.substr(open + 1, i - open - 1)));
    }
  }
  std::string out;
  int comment = 0;
  for (char c : mailbox) {
    if (c == '(')
      ++comment;
    else if (c == ')' && comment > 0)
      --comment;
    else if (comment == 0)
      out.push_back(c);
  }
  return std::string(TrimBlanks(out));
}

std::string EncodeMailbox(std::string_view mailbox) {
  bool ascii = true;
  for (unsigned char c : mailbox) ascii = ascii && c >= 0x20 && c < 0x80;
  if (ascii) return std::string(mailbox);
  size_t open = mailbox.rfind('<');
  if (open == std::string_view::npos) return EncodeHeaderText(mailbox, 0, " ");
  std::string_view phrase = TrimBlanks(mailbox.substr(0, open));
  if (phrase.size() >= 2 && phrase.front() == '"' && phrase.back() == '"') {
    phrase = phrase.substr(1, phrase.size() - 2);
  }
  std::string out = EncodeHeaderText(phrase, 0, " ");
  out.push_back(' ');
  // Control bytes (a line end above all) cannot be written in an address: they would start a
  // header line of their own.
  for (char c : TrimBlanks(mailbox.substr(open))) {
    if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
  }
  return out;
}

}  // namespace emailmime
