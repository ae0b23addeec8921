#include "platform/base/status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

struct Entry {
  STATUS code;
  std::string_view name;
  std::string_view text;
};

constexpr Entry kEntries[] = {
#define Z_STATUS_ENTRY(n, v, t) {v, #n, t},
    Z_STATUS_CODES(Z_STATUS_ENTRY)
#undef Z_STATUS_ENTRY
};

const Entry* Find(STATUS status) {
  for (const Entry& e : kEntries) {
    if (e.code == status) return &e;
  }
  return nullptr;
}

// Text for a code outside the table (a raw code handed in by a caller). The view stays valid
// until the next unknown code is formatted on the same thread.
std::string_view UnknownText(STATUS status) {
  static thread_local char buf[40];
  std::snprintf(buf, sizeof buf, "Unknown error 0x%04X", static_cast<unsigned>(status));
  return buf;
}

}  // namespace

std::string_view StatusText(STATUS status) {
  if (status == NOERROR) return {};
  if (const Entry* e = Find(status)) return e->text;
  return UnknownText(status);
}

std::string_view StatusName(STATUS status) {
  if (status == NOERROR) return "NOERROR";
  if (const Entry* e = Find(status)) return e->name;
  return "UNKNOWN";
}

WORD OSLoadString(STATUS status, char* buf, WORD size) {
  if (buf == nullptr || size == 0) return 0;
  std::string_view text = StatusText(status);
  size_t n = std::min<size_t>(text.size(), size - 1u);
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return static_cast<WORD>(n);
}

}  // namespace platform
