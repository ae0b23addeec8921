// Canonical values of the simple item types.
//
// TYPE_TEXT:       type word, then the LMBCS text (no NUL).
// TYPE_TEXT_LIST:  type word, then a LIST:
//                    0  2  entry count n
//                    2  2n entry lengths (one u16 per entry)
//                    then the n texts back to back
// TYPE_NUMBER:     type word, then an IEEE-754 double (8 bytes, little-endian).
// TYPE_TIME:       type word, then a TIMEDATE: Innards[0], Innards[1] (u32 each).
// TYPE_NUMBER_RANGE / TYPE_TIME_RANGE: type word, then a RANGE header (u16 list entries, u16
//                    range entries), the list entries, then the range pairs.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/storage/internal.h"
#include "platform/time/timedate.h"

namespace platform::storage {
namespace {

uint16_t Get16(const BYTE* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Get32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

NUMBER GetDouble(const BYTE* p) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  NUMBER d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

void FormatNumber(NUMBER n, std::string* out) {
  char buf[64];
  if (std::isnan(n) || std::isinf(n)) {
    std::snprintf(buf, sizeof buf, "%s", std::isnan(n) ? "NaN" : (n > 0 ? "Inf" : "-Inf"));
  } else {
    std::snprintf(buf, sizeof buf, "%.15g", n);
  }
  out->append(buf);
}

}  // namespace

std::vector<BYTE> MakeValue(WORD type, std::span<const BYTE> data) {
  std::vector<BYTE> v;
  v.reserve(2 + data.size());
  v.push_back(static_cast<BYTE>(type));
  v.push_back(static_cast<BYTE>(type >> 8));
  v.insert(v.end(), data.begin(), data.end());
  return v;
}

std::vector<BYTE> TextValue(std::string_view text) {
  return MakeValue(TYPE_TEXT, {reinterpret_cast<const BYTE*>(text.data()), text.size()});
}

std::vector<BYTE> TextListValue(const std::vector<std::string>& entries) {
  std::vector<BYTE> v;
  size_t total = 4 + 2 * entries.size();
  for (const std::string& e : entries) total += e.size();
  v.reserve(total);
  v.push_back(static_cast<BYTE>(TYPE_TEXT_LIST));
  v.push_back(static_cast<BYTE>(TYPE_TEXT_LIST >> 8));
  v.push_back(static_cast<BYTE>(entries.size()));
  v.push_back(static_cast<BYTE>(entries.size() >> 8));
  for (const std::string& e : entries) {
    v.push_back(static_cast<BYTE>(e.size()));
    v.push_back(static_cast<BYTE>(e.size() >> 8));
  }
  for (const std::string& e : entries) v.insert(v.end(), e.begin(), e.end());
  return v;
}

std::vector<BYTE> NumberValue(NUMBER n) {
  uint64_t bits;
  std::memcpy(&bits, &n, sizeof bits);
  BYTE d[8];
  for (int i = 0; i < 8; ++i) d[i] = static_cast<BYTE>(bits >> (8 * i));
  return MakeValue(TYPE_NUMBER, d);
}

std::vector<BYTE> TimeValue(const TIMEDATE& td) {
  BYTE d[8];
  for (int i = 0; i < 4; ++i) {
    d[i] = static_cast<BYTE>(td.Innards[0] >> (8 * i));
    d[4 + i] = static_cast<BYTE>(td.Innards[1] >> (8 * i));
  }
  return MakeValue(TYPE_TIME, d);
}

STATUS DecodeTextEntries(std::span<const BYTE> value, std::vector<std::string_view>* out) {
  out->clear();
  if (value.size() < 2) return ERR_BAD_VALUE;
  WORD type = Get16(value.data());
  const BYTE* p = value.data() + 2;
  size_t n = value.size() - 2;
  if (type == TYPE_TEXT) {
    out->emplace_back(reinterpret_cast<const char*>(p), n);
    return NOERROR;
  }
  if (type != TYPE_TEXT_LIST) return ERR_ITEM_TYPE;
  if (n < 2) return ERR_BAD_VALUE;
  size_t count = Get16(p);
  if (n < 2 + 2 * count) return ERR_BAD_VALUE;
  size_t pos = 2 + 2 * count;
  out->reserve(count);
  for (size_t i = 0; i < count; ++i) {
    size_t len = Get16(p + 2 + 2 * i);
    if (n - pos < len) return ERR_BAD_VALUE;
    out->emplace_back(reinterpret_cast<const char*>(p + pos), len);
    pos += len;
  }
  return NOERROR;
}

STATUS ValueToText(std::span<const BYTE> value, char separator, std::string* out) {
  out->clear();
  if (value.size() < 2) return ERR_BAD_VALUE;
  WORD type = Get16(value.data());
  const BYTE* p = value.data() + 2;
  size_t n = value.size() - 2;
  switch (type) {
    case TYPE_TEXT:
    case TYPE_TEXT_LIST: {
      std::vector<std::string_view> entries;
      STATUS st = DecodeTextEntries(value, &entries);
      if (st != NOERROR) return st;
      for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out->push_back(separator);
        out->append(entries[i]);
      }
      return NOERROR;
    }
    case TYPE_NUMBER:
      if (n < 8) return ERR_BAD_VALUE;
      FormatNumber(GetDouble(p), out);
      return NOERROR;
    case TYPE_TIME: {
      if (n < 8) return ERR_BAD_VALUE;
      TIMEDATE td;
      td.Innards[0] = Get32(p);
      td.Innards[1] = Get32(p + 4);
      *out = TimeDateToText(td);
      return NOERROR;
    }
    case TYPE_NUMBER_RANGE:
    case TYPE_TIME_RANGE: {
      if (n < 4) return ERR_BAD_VALUE;
      size_t list = Get16(p);
      size_t ranges = Get16(p + 2);
      size_t elem = 8;
      if (n < 4 + list * elem + ranges * 2 * elem) return ERR_BAD_VALUE;
      for (size_t i = 0; i < list; ++i) {
        if (i > 0) out->push_back(separator);
        const BYTE* e = p + 4 + i * elem;
        if (type == TYPE_NUMBER_RANGE) {
          FormatNumber(GetDouble(e), out);
        } else {
          TIMEDATE td;
          td.Innards[0] = Get32(e);
          td.Innards[1] = Get32(e + 4);
          out->append(TimeDateToText(td));
        }
      }
      return NOERROR;
    }
    default:
      return ERR_ITEM_TYPE;
  }
}

}  // namespace platform::storage
