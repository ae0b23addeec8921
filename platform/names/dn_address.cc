/*
 * Splits a recipient or sender text into MailAddress fields. An optional quoted display phrase may
 * come before '<...>'. What remains is either an Internet local part and host, or a user followed
 * by a domain path.
 */
#include "platform/base/ascii.h"
#include "platform/names/dn.h"

namespace platform {
namespace {

// "\"Doe, Jane\"" -> "Doe, Jane" (with \" and \\ unescaped); other text unchanged.
std::string Unquote(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::string(s);
  std::string out;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    // A backslash escapes the next character unless that character is the closing quote.
    if (s[i] == '\\' && i + 2 < s.size()) ++i;
    out.push_back(s[i]);
  }
  return out;
}

// Position of the first '<' outside a quoted phrase.
size_t FindAngle(std::string_view s) {
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && quoted) {
      ++i;
    } else if (s[i] == '"') {
      quoted = !quoted;
    } else if (s[i] == '<' && !quoted) {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

MailAddress ParseMailAddress(std::string_view text) {
  MailAddress a;
  std::string_view t = Trim(text);
  size_t open = FindAngle(t);
  if (open != std::string_view::npos) {
    // Without a closing '>', the whole text is used, angle bracket included.
    size_t close = t.find('>', open + 1);
    if (close != std::string_view::npos) {
      a.phrase = Unquote(Trim(t.substr(0, open)));
      t = Trim(t.substr(open + 1, close - open - 1));
    }
  }
  a.address = std::string(t);
  size_t last = t.rfind('@');
  if (last == std::string_view::npos) {
    a.user = std::string(t);
    return a;
  }
  std::string_view right = Trim(t.substr(last + 1));
  // Only the text after the last '@' decides: a dot there makes an Internet address, split at that
  // '@'.
  if (right.find('.') != std::string_view::npos) {
    a.internet = true;
    a.user = std::string(Trim(t.substr(0, last)));
    a.domain = std::string(right);
    return a;
  }
  size_t first = t.find('@');
  a.user = std::string(Trim(t.substr(0, first)));
  std::string_view rest = t.substr(first + 1);
  while (true) {
    size_t at = rest.find('@');
    std::string_view d = Trim(rest.substr(0, at));
    // Empty segments are dropped, so a text made only of '@' signs has no domains.
    if (!d.empty()) a.domains.push_back(std::string(d));
    if (at == std::string_view::npos) break;
    rest = rest.substr(at + 1);
  }
  if (!a.domains.empty()) a.domain = a.domains.back();
  return a;
}

}  // namespace platform
