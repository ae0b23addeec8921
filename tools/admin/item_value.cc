/*
 * Converts between the typed values of administration files and stored note items. Texts go to and
 * from LMBCS, with NUL marking each line break. Times are written as and read from UTC text, and
 * numbers get the shortest text that reads back the same. ValueTooLarge checks the 16-bit limits
 * before EncodeValue builds the stored bytes with their type word, and DecodeValue reverses that
 * encoding. SetItem deletes every item of a name and then appends the encoded value.
 */
#include "tools/admin/item_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/base/status.h"
#include "platform/ods/values.h"
#include "platform/text/translate.h"
#include "platform/time/timedate.h"

namespace zoza::admin {

using namespace platform;

// Each factory sets the type and only its own field. The other fields keep their defaults, which
// the defaulted operator== compares as well.
Value Value::Text(std::string text) {
  Value v;
  v.type = Type::kText;
  v.texts.push_back(std::move(text));
  return v;
}
Value Value::TextList(std::vector<std::string> texts) {
  Value v;
  v.type = Type::kTextList;
  v.texts = std::move(texts);
  return v;
}
Value Value::Number(double n) {
  Value v;
  v.type = Type::kNumber;
  v.number = n;
  return v;
}
Value Value::Time(TIMEDATE t) {
  Value v;
  v.type = Type::kTime;
  v.time = t;
  return v;
}

std::string_view TypeName(Value::Type type) {
  switch (type) {
    case Value::Type::kText:
      return "text";
    case Value::Type::kTextList:
      return "text list";
    case Value::Type::kNumber:
      return "number";
    case Value::Type::kTime:
      return "time";
  }
  // Only reached for a value outside the enum.
  return "?";
}

// A CR is dropped only when an LF follows it; a lone CR is kept. Each LF becomes NUL, so "a\r\nb"
// is stored as "a\0b". Plain ASCII is returned without LMBCS conversion.
std::string TextToStored(std::string_view utf8) {
  std::string lines;
  lines.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    lines.push_back(utf8[i] == '\n' ? '\0' : utf8[i]);
  }
  return IsPlainAscii(lines) ? lines : Utf8ToLmbcs(lines);
}

std::string TextFromStored(std::string_view lmbcs) {
  std::string text = IsPlainAscii(lmbcs) ? std::string(lmbcs) : LmbcsToUtf8(lmbcs);
  // Every NUL becomes "\n", so a CR LF written in a file reads back as a bare LF.
  for (char& c : text)
    if (c == '\0') c = '\n';
  return text;
}

std::string FormatTime(const TIMEDATE& td) {
  char buf[48];
  const bool has_date = TimeDateHasDate(td), has_time = TimeDateHasTime(td);
  if (!has_date) {
    DWORD t = td.Innards[0];
    // Innards[0] counts hundredths of a second since midnight. For example, 3723050 gives
    // "10:20:30", and its remainder of 50 adds ".50".
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", t / 360000, t / 6000 % 60, t / 100 % 60);
    std::string out = buf;
    if (t % 100) {
      std::snprintf(buf, sizeof buf, ".%02u", t % 100);
      out += buf;
    }
    return out;
  }
  TIMEDATE day = td;
  // A date alone has its time part cleared first, so the day converts as midnight UTC.
  if (!has_time) day.Innards[0] = 0;
  time_t secs = static_cast<time_t>(TimeDateToUnix(day));
  struct tm tm {};
  gmtime_r(&secs, &tm);
  if (!has_time) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  // Hundredths are appended only when they are not zero.
  if (td.Innards[0] % 100) {
    std::snprintf(buf, sizeof buf, ".%02u", td.Innards[0] % 100);
    out += buf;
  }
  return out + "Z";
}

namespace {

// Reads exactly `n` digits at text[*pos].
bool Digits(std::string_view text, size_t* pos, int n, int* out) {
  // Exactly `n` digits with no sign. `*pos` moves only on success.
  if (*pos + n > text.size()) return false;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    char c = text[*pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *pos += n;
  *out = v;
  return true;
}

bool Expect(std::string_view text, size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

// "HH:MM:SS[.hh]" at text[*pos].
bool Clock(std::string_view text, size_t* pos, int* h, int* m, int* s, int* hh) {
  *hh = 0;
  if (!Digits(text, pos, 2, h) || !Expect(text, pos, ':') || !Digits(text, pos, 2, m) ||
      !Expect(text, pos, ':') || !Digits(text, pos, 2, s))
    return false;
  // The fraction is optional, but when present it must be exactly two digits. Clock checks no
  // ranges; its callers do.
  if (*pos < text.size() && text[*pos] == '.') {
    ++*pos;
    if (!Digits(text, pos, 2, hh)) return false;
  }
  return true;
}

}  // namespace

bool ParseTime(std::string_view text, TIMEDATE* out) {
  size_t pos = 0;
  int y, mo, d, h, mi, s, hh;
  TIMEDATE td;
  // A ':' as the third character selects the time-only form, "10:20:30". Its ranges are left to
  // TimeDateFromTime.
  if (text.size() >= 3 && text[2] == ':') {
    if (!Clock(text, &pos, &h, &mi, &s, &hh) || pos != text.size()) return false;
    if (TimeDateFromTime(h, mi, s, hh, &td) != NOERROR) return false;
    *out = td;
    return true;
  }
  if (!Digits(text, &pos, 4, &y) || !Expect(text, &pos, '-') || !Digits(text, &pos, 2, &mo) ||
      !Expect(text, &pos, '-') || !Digits(text, &pos, 2, &d))
    return false;
  // Only "YYYY-MM-DD" is given: a date without a time.
  if (pos == text.size()) {
    if (TimeDateFromDate(y, mo, d, &td) != NOERROR) return false;
    *out = td;
    return true;
  }
  // The full form needs a 'T' and a closing 'Z'; a UTC offset is refused.
  if (!Expect(text, &pos, 'T') || !Clock(text, &pos, &h, &mi, &s, &hh) ||
      !Expect(text, &pos, 'Z') || pos != text.size())
    return false;
  // Validate the calendar fields through the date constructor, then build the moment in UTC.
  if (TimeDateFromDate(y, mo, d, &td) != NOERROR || h > 23 || mi > 59 || s > 59) return false;
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return TimeDateFromUnix(static_cast<int64_t>(timegm(&tm)), hh, out) == NOERROR;
}

std::string FormatNumber(double n) {
  // Whole numbers below 1e15 print as integers, so 3.0 gives "3". Fractions, larger magnitudes,
  // infinities and NaN go through to_chars, which writes the shortest text that reads back the
  // same double.
  if (std::isfinite(n) && n == std::floor(n) && std::fabs(n) < 1e15) {
    return std::to_string(static_cast<long long>(n));
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}

std::string ValueTooLarge(const Value& value) {
  // Only texts have these limits; numbers and times always fit.
  if (value.type != Value::Type::kText && value.type != Value::Type::kTextList) return {};
  if (value.texts.size() > kMaxListEntries)
    return "holds " + std::to_string(value.texts.size()) + " entries; an item holds at most " +
           std::to_string(kMaxListEntries);
  for (const std::string& t : value.texts) {
    // A character takes at most three bytes in LMBCS and at least one in UTF-8: short texts fit.
    if (t.size() <= kMaxStoredTextBytes / 3) continue;
    size_t stored = TextToStored(t).size();
    if (stored > kMaxStoredTextBytes)
      return "holds a text of " + std::to_string(stored) + " bytes; an item's text holds at most " +
             std::to_string(kMaxStoredTextBytes);
  }
  return {};
}

std::vector<BYTE> EncodeValue(const Value& value) {
  std::vector<BYTE> out;
  switch (value.type) {
    case Value::Type::kText: {
      // kText stores only its first text, and an empty string when there is none.
      std::string s = TextToStored(value.texts.empty() ? "" : value.texts[0]);
      AppendItemValue(TYPE_TEXT, AsBytes(s), &out);
      break;
    }
    case Value::Type::kTextList: {
      std::vector<std::string> stored;
      for (const std::string& t : value.texts) stored.push_back(TextToStored(t));
      std::vector<std::string_view> views(stored.begin(), stored.end());
      // A list past the 16-bit limits leaves `out` empty, which storing refuses.
      (void)AppendTextList(views, /*prefix_data_type=*/true, &out);
      break;
    }
    case Value::Type::kNumber: {
      std::vector<BYTE> data;
      AppendNumber(value.number, &data);
      AppendItemValue(TYPE_NUMBER, data, &out);
      break;
    }
    case Value::Type::kTime: {
      std::vector<BYTE> data;
      AppendTimeDate(value.time, &data);
      AppendItemValue(TYPE_TIME, data, &out);
      break;
    }
  }
  return out;
}

STATUS DecodeValue(std::span<const BYTE> stored, Value* out) {
  WORD type = 0;
  std::span<const BYTE> data;
  STATUS st = ItemValueSplit(stored, &type, &data);
  if (st != NOERROR) return st;
  switch (type) {
    case TYPE_TEXT:
      *out = Value::Text(TextFromStored(AsText(data)));
      return NOERROR;
    case TYPE_TEXT_LIST: {
      std::vector<std::string_view> entries;
      // The text list is read from the whole stored value, type word included, whereas the other
      // types read `data` after the split.
      st = ReadTextList(stored, true, &entries);
      if (st != NOERROR) return st;
      std::vector<std::string> texts;
      for (std::string_view e : entries) texts.push_back(TextFromStored(e));
      *out = Value::TextList(std::move(texts));
      return NOERROR;
    }
    case TYPE_NUMBER: {
      NUMBER n = 0;
      st = ReadNumber(data, &n);
      if (st == NOERROR) *out = Value::Number(n);
      return st;
    }
    case TYPE_TIME: {
      TIMEDATE t;
      st = ReadTimeDate(data, &t);
      if (st == NOERROR) *out = Value::Time(t);
      return st;
    }
    default:
      return ERR_ITEM_TYPE;
  }
}

STATUS SetItem(NOTEHANDLE note, std::string_view name, const Value& value, WORD flags) {
  // A missing item is not an error: the value is simply added as the first item of that name.
  STATUS st = NSFItemDelete(note, name);
  if (st != NOERROR && st != ERR_ITEM_NOT_FOUND) return st;
  std::vector<BYTE> v = EncodeValue(value);
  return NSFItemAppendValue(note, flags, name, v);
}

}  // namespace zoza::admin
