// The stored form of a note's items: one BLOB per note.
//
//   Offset  Size  Field
//   0       2     magic "ZI"
//   2       1     format version (1)
//   3       1     reserved, 0
//   4       4     item count (u32, little-endian)
//   then per item:
//   +0      2     name length n (u16)
//   +2      2     item flags (u16)
//   +4      4     value length v (u32): type word + data
//   +8      n     item name (bytes as given, not NUL-terminated)
//   +8+n    v     value
//
// Item order is the note's item order. Decoding checks every length against the bytes left and
// fails with ERR_NOTE_CORRUPT rather than read past the end.
#include <cstring>

#include "platform/storage/internal.h"

namespace platform::storage {
namespace {

void Put16(std::vector<BYTE>* out, uint16_t v) {
  out->push_back(static_cast<BYTE>(v));
  out->push_back(static_cast<BYTE>(v >> 8));
}

void Put32(std::vector<BYTE>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<BYTE>(v >> (8 * i)));
}

uint16_t Get16(const BYTE* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Get32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr size_t kHeader = 8;
constexpr size_t kItemHeader = 8;

}  // namespace

std::vector<BYTE> EncodeItems(const std::vector<Item>& items) {
  size_t total = kHeader;
  for (const Item& it : items) total += kItemHeader + it.name.size() + it.value.size();
  std::vector<BYTE> out;
  out.reserve(total);
  out.push_back('Z');
  out.push_back('I');
  out.push_back(1);
  out.push_back(0);
  Put32(&out, static_cast<uint32_t>(items.size()));
  for (const Item& it : items) {
    Put16(&out, static_cast<uint16_t>(it.name.size()));
    Put16(&out, it.flags);
    Put32(&out, static_cast<uint32_t>(it.value.size()));
    out.insert(out.end(), it.name.begin(), it.name.end());
    out.insert(out.end(), it.value.begin(), it.value.end());
  }
  return out;
}

STATUS DecodeItems(const BYTE* data, size_t size, bool summary_only, std::vector<Item>* out,
                   DWORD* next_serial) {
  out->clear();
  if (size < kHeader || data[0] != 'Z' || data[1] != 'I' || data[2] != 1) return ERR_NOTE_CORRUPT;
  uint32_t count = Get32(data + 4);
  // Every item takes at least its header, so a count beyond that is damage, not a huge note.
  if (count > (size - kHeader) / kItemHeader) return ERR_NOTE_CORRUPT;
  out->reserve(count);
  size_t pos = kHeader;
  DWORD serial = *next_serial;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - pos < kItemHeader) return ERR_NOTE_CORRUPT;
    uint16_t name_len = Get16(data + pos);
    uint16_t flags = Get16(data + pos + 2);
    uint32_t value_len = Get32(data + pos + 4);
    pos += kItemHeader;
    if (size - pos < name_len || size - pos - name_len < value_len) return ERR_NOTE_CORRUPT;
    if (!summary_only || (flags & ITEM_SUMMARY) != 0) {
      Item& it = out->emplace_back();
      it.name.assign(reinterpret_cast<const char*>(data + pos), name_len);
      it.flags = flags;
      it.serial = serial++;
      it.value.assign(data + pos + name_len, data + pos + name_len + value_len);
    }
    pos += name_len + value_len;
  }
  if (pos != size) return ERR_NOTE_CORRUPT;
  *next_serial = serial;
  return NOERROR;
}

}  // namespace platform::storage
