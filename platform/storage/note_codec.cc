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
// fails with ERR_NOTE_CORRUPT rather than read past the end. The UNID column of a note row is the
// UNID's stored form (platform/ods/ods.h, 16 bytes).
#include "platform/ods/ods.h"
#include "platform/storage/internal.h"

namespace platform::storage {
namespace {

constexpr BYTE kMagic[2] = {'Z', 'I'};
constexpr BYTE kVersion = 1;
constexpr size_t kHeader = 8;
constexpr size_t kItemHeader = 8;

}  // namespace

std::vector<BYTE> EncodeItems(const ItemList& items) {
  size_t total = kHeader;
  for (const Item& it : items) total += kItemHeader + it.name.size() + it.value.size();
  std::vector<BYTE> out;
  out.reserve(total);
  OdsWriter w(&out);
  w.U8(kMagic[0]);
  w.U8(kMagic[1]);
  w.U8(kVersion);
  w.U8(0);
  w.U32(static_cast<DWORD>(items.size()));
  for (const Item& it : items) {
    w.U16(static_cast<WORD>(it.name.size()));
    w.U16(it.flags);
    w.U32(static_cast<DWORD>(it.value.size()));
    w.Text(it.name);
    w.Bytes(it.value);
  }
  return out;
}

STATUS DecodeItems(std::span<const BYTE> in, bool summary_only, ItemList* out) {
  OdsReader r(in);
  std::span<const BYTE> magic = r.Bytes(2);
  const BYTE version = r.U8();
  r.Skip(1);
  const DWORD count = r.U32();
  if (!r.ok() || magic[0] != kMagic[0] || magic[1] != kMagic[1] || version != kVersion) {
    return ERR_NOTE_CORRUPT;
  }
  // Every item takes at least its header, so a count beyond that is damage, not a huge note.
  if (count > r.remaining() / kItemHeader) return ERR_NOTE_CORRUPT;
  out->Reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    const WORD name_len = r.U16();
    const WORD flags = r.U16();
    const DWORD value_len = r.U32();
    std::string_view name = r.Text(name_len);
    std::span<const BYTE> value = r.Bytes(value_len);
    if (!r.ok()) return ERR_NOTE_CORRUPT;
    if (!summary_only || (flags & ITEM_SUMMARY) != 0) {
      out->Append(name, flags, std::vector<BYTE>(value.begin(), value.end()));
    }
  }
  return r.remaining() == 0 ? NOERROR : STATUS{ERR_NOTE_CORRUPT};
}

std::vector<BYTE> EncodeUnid(const UNID& unid) {
  std::vector<BYTE> out;
  ODSWriteMemory(unid, &out);
  return out;
}

STATUS DecodeUnid(std::span<const BYTE> in, UNID* out) {
  size_t pos = 0;
  if (in.size() != ODSLength(ODS_UNID) || ODSReadMemory(in, &pos, out) != NOERROR) {
    return ERR_NOTE_CORRUPT;
  }
  return NOERROR;
}

}  // namespace platform::storage
