// Canonical values of the simple item types, on top of the stored formats in platform/ods.
#include <cmath>
#include <cstdio>

#include "platform/ods/values.h"
#include "platform/storage/internal.h"
#include "platform/time/timedate.h"

namespace platform::storage {
namespace {

void FormatNumber(NUMBER n, std::string* out) {
  char buf[64];
  if (std::isnan(n) || std::isinf(n)) {
    std::snprintf(buf, sizeof buf, "%s", std::isnan(n) ? "NaN" : (n > 0 ? "Inf" : "-Inf"));
  } else {
    std::snprintf(buf, sizeof buf, "%.15g", n);
  }
  out->append(buf);
}

STATUS BadValue(STATUS st) {
  return st == ERR_ODS_SHORT || st == ERR_ODS_BAD ? ERR_BAD_VALUE : st;
}

}  // namespace

std::vector<BYTE> MakeValue(WORD type, std::span<const BYTE> data) {
  return MakeItemValue(type, data);
}

std::vector<BYTE> TextValue(std::string_view text) {
  return MakeItemValue(TYPE_TEXT, {reinterpret_cast<const BYTE*>(text.data()), text.size()});
}

std::vector<BYTE> TextListValue(const std::vector<std::string>& entries) {
  std::vector<std::string_view> views(entries.begin(), entries.end());
  std::vector<BYTE> v;
  // Type word, count and a length per entry, then the texts: room for it all once.
  size_t total = 4;
  for (const std::string& e : entries) total += 2 + e.size();
  v.reserve(total);
  (void)AppendTextList(views, true, &v);  // callers check the 16-bit limits first
  return v;
}

// The small fixed-size values are written straight into the value, its room made once (a vector
// grown a byte at a time, then copied behind the type word, would take several allocations).
std::vector<BYTE> NumberValue(NUMBER n) {
  std::vector<BYTE> v;
  v.reserve(2 + sizeof(NUMBER));
  OdsWriter(&v).U16(TYPE_NUMBER);
  AppendNumber(n, &v);
  return v;
}

std::vector<BYTE> TimeValue(const TIMEDATE& td) {
  std::vector<BYTE> v;
  v.reserve(2 + ODSLength(ODS_TIMEDATE));
  OdsWriter(&v).U16(TYPE_TIME);
  AppendTimeDate(td, &v);
  return v;
}

STATUS DecodeTextEntries(std::span<const BYTE> value, std::vector<std::string_view>* out) {
  out->clear();
  WORD type = 0;
  std::span<const BYTE> data;
  if (ItemValueSplit(value, &type, &data) != NOERROR) return ERR_BAD_VALUE;
  if (type == TYPE_TEXT) {
    out->emplace_back(reinterpret_cast<const char*>(data.data()), data.size());
    return NOERROR;
  }
  if (type != TYPE_TEXT_LIST) return ERR_ITEM_TYPE;
  return BadValue(ReadTextList(data, false, out));
}

STATUS ValueToText(std::span<const BYTE> value, char separator, std::string* out) {
  out->clear();
  WORD type = 0;
  std::span<const BYTE> data;
  if (ItemValueSplit(value, &type, &data) != NOERROR) return ERR_BAD_VALUE;
  auto sep = [&](size_t i) {
    if (i > 0) out->push_back(separator);
  };
  switch (type) {
    case TYPE_TEXT:
    case TYPE_TEXT_LIST: {
      std::vector<std::string_view> entries;
      if (STATUS st = DecodeTextEntries(value, &entries)) return st;
      for (size_t i = 0; i < entries.size(); ++i) {
        sep(i);
        out->append(entries[i]);
      }
      return NOERROR;
    }
    case TYPE_NUMBER: {
      NUMBER n = 0;
      if (STATUS st = ReadNumber(data, &n)) return BadValue(st);
      FormatNumber(n, out);
      return NOERROR;
    }
    case TYPE_TIME: {
      TIMEDATE td;
      if (STATUS st = ReadTimeDate(data, &td)) return BadValue(st);
      *out = TimeDateToText(td);
      return NOERROR;
    }
    case TYPE_NUMBER_RANGE: {
      NumberRange r;
      if (STATUS st = ReadNumberRange(data, &r)) return BadValue(st);
      for (size_t i = 0; i < r.values.size(); ++i) {
        sep(i);
        FormatNumber(r.values[i], out);
      }
      return NOERROR;
    }
    case TYPE_TIME_RANGE: {
      TimeRange r;
      if (STATUS st = ReadTimeRange(data, &r)) return BadValue(st);
      for (size_t i = 0; i < r.values.size(); ++i) {
        sep(i);
        out->append(TimeDateToText(r.values[i]));
      }
      return NOERROR;
    }
    default:
      return ERR_ITEM_TYPE;
  }
}

}  // namespace platform::storage
