/*
 * Turns diagnostics into text. Format joins the non-empty location parts and the message with ":
 * ". Text and Contains both work on that formatted form.
 */
#include "tools/admin/diagnostics.h"

namespace zoza::admin {

std::string Diagnostic::Format() const {
  std::string out;
  if (!file.empty()) {
    out += file;
    if (line > 0) {
      out += ":" + std::to_string(line);
      if (column > 0) out += ":" + std::to_string(column);
    }
    out += ": ";
  }
  if (!document.empty()) out += document + ": ";
  if (!item.empty()) out += item + ": ";
  out += message;
  return out;
}

std::string Diagnostics::Text() const {
  std::string out;
  for (const Diagnostic& d : list_) out += d.Format() + "\n";
  return out;
}

bool Diagnostics::Contains(const std::string& needle) const {
  for (const Diagnostic& d : list_)
    if (d.Format().find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace zoza::admin
