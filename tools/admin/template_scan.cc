/*
 * Finds the "(!" … "!)" commands of a signature template and reads one named parameter from the
 * text of such a command.
 */
#include "tools/admin/template_scan.h"

#include "tools/admin/text_util.h"

namespace zoza::admin {

std::vector<TemplateCommand> FindTemplateCommands(std::string_view text) {
  std::vector<TemplateCommand> out;
  size_t pos = 0;
  while ((pos = text.find("(!", pos)) != std::string_view::npos) {
    // The search starts at the '!' of the opening tag, so "(!)" counts as one command; a "(!" with
    // no "!)" after it ends the scan.
    size_t end = text.find("!)", pos + 1);
    if (end == std::string_view::npos) break;
    out.push_back({pos, std::string(text.substr(pos, end + 2 - pos))});
    pos = end + 2;
  }
  return out;
}

bool GetNamedParam(std::string_view command, std::string_view key, std::string* value,
                   std::string* problem) {
  std::string lower = AsciiLower(command);
  size_t p = lower.find(AsciiLower(key));
  std::string k(key);
  if (p == std::string::npos) {
    *problem = "has no " + k + " value";
    return false;
  }
  p += key.size();
  // The end tag is not part of any value.
  std::string_view body = command.substr(0, command.size() >= 2 ? command.size() - 2 : 0);
  if (p < body.size() && body[p] == '"') {
    size_t e = p + 1;
    while (e < body.size() && !(body[e] == '"' && body[e - 1] != '\\')) ++e;
    if (e >= body.size()) {
      *problem = "has no closing quote after " + k;
      return false;
    }
    if (e == p + 1) {
      *problem = "has an empty " + k + " value";
      return false;
    }
    *value = std::string(body.substr(p + 1, e - p - 1));
    return true;
  }
  // Searching from p + 1 makes the value at least one character long: "(!x file=a.htm !)" gives
  // a.htm, while in "(!x file=a.htm!)" the body has no blank after the value, so it fails.
  size_t e = body.find_first_of(" ;\r\n", p + 1);
  if (p >= body.size() || e == std::string_view::npos) {
    *problem = "has an unquoted " + k +
               " value that runs into the end of the command; quote it or follow it by a blank";
    return false;
  }
  *value = std::string(body.substr(p, e - p));
  return true;
}

}  // namespace zoza::admin
