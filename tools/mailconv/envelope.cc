// IsValidEnvelopeAddress (declared in mailconv.h).
#include "tools/mailconv/mailconv.h"

namespace mailconv {

bool IsValidEnvelopeAddress(std::string_view address) {
  bool quoted = false, opened = false, closed = false, any = false;
  for (size_t i = 0; i < address.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(address[i]);
    // Control characters (CR, LF and NUL among them) would end or split a protocol line.
    if (c < 0x20 || c == 0x7F) return false;
    if (c != ' ') any = true;
    if (closed && c != ' ') return false;  // nothing but blanks after the closing '>'
    if (quoted) {
      if (c == '\\' && i + 1 < address.size()) {
        ++i;
        if (static_cast<unsigned char>(address[i]) < 0x20) return false;
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      if (opened) return false;
      opened = true;
    } else if (c == '>') {
      if (!opened) return false;
      closed = true;
    }
  }
  return any && !quoted && opened == closed;
}

}  // namespace mailconv
