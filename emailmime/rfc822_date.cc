/*
 * Converts RFC 5322 date-times to and from TIMEDATE. Parsing first splits the text into tokens:
 * digit runs, letter runs and single '+', '-' or ':', with comments dropped. It then walks those
 * tokens in a fixed order: an optional day name, then day and month in either order, then year,
 * hour:minute, optional seconds and an optional zone. It checks the ranges, builds the UTC instant
 * with timegm and moves it by the zone offset. Formatting goes back through gmtime_r and always
 * writes +0000, so a parsed zone is not kept, only the instant.
 */
#include "emailmime/rfc822_date.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/time/timedate.h"

namespace emailmime {
namespace {

using platform::AsciiEqualsNoCase;
using platform::AsciiStartsWithNoCase;
using platform::IsAsciiAlpha;
using platform::IsAsciiDigit;

// Indexed by month - 1, which is the same as tm_mon; MonthOf compares only the prefix, so
// "October" finds "Oct" as well.
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Splits into tokens: runs of digits, runs of letters, and single '+', '-' or ':'. Comments,
// commas, dots and blanks separate tokens.
std::vector<std::string_view> Tokens(std::string_view s) {
  std::vector<std::string_view> out;
  // A nesting depth, not a flag: "(PDT (x))" is skipped whole, and a ')' with no open comment is
  // dropped instead of going negative.
  int comment = 0;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '(') {
      ++comment, ++i;
    } else if (c == ')') {
      if (comment > 0) --comment;
      ++i;
    } else if (comment > 0) {
      ++i;
    } else if (IsAsciiDigit(c) || IsAsciiAlpha(c)) {
      size_t j = i;
      bool digit = IsAsciiDigit(c);
      while (j < s.size() && (digit ? IsAsciiDigit(s[j]) : IsAsciiAlpha(s[j]))) ++j;
      out.push_back(s.substr(i, j - i));
      i = j;
    } else if (c == '+' || c == '-' || c == ':') {
      out.push_back(s.substr(i, 1));
      ++i;
    } else {
      ++i;
    }
  }
  return out;
}

// Rejects tokens longer than max_digits, e.g. "2012" with a maximum of 2. Callers pass at most 4,
// so v cannot overflow.
bool Number(std::string_view t, int max_digits, int* out) {
  if (t.empty() || t.size() > static_cast<size_t>(max_digits) || !IsAsciiDigit(t[0])) return false;
  int v = 0;
  for (char c : t) v = v * 10 + (c - '0');
  *out = v;
  return true;
}

// Returns 1 to 12, or 0 for no month. At least three letters are needed, so "Ma" gives 0, while
// any longer word that starts with a month name is taken.
int MonthOf(std::string_view t) {
  if (t.size() < 3) return 0;
  for (int m = 0; m < 12; ++m) {
    if (AsciiStartsWithNoCase(t, kMonths[m])) return m + 1;
  }
  return 0;
}

// Minutes east of UTC for a zone name; 0 for unknown names (RFC 5322 reads them as "-0000").
int ZoneNameOffset(std::string_view t) {
  struct Zone {
    const char* name;
    int minutes;
  };
  // Offsets in minutes: EST is -300, so a time in EST is 5 hours behind UTC.
  static constexpr Zone kZones[] = {{"UT", 0},        {"UTC", 0},       {"GMT", 0},
                                    {"Z", 0},         {"EST", -5 * 60}, {"EDT", -4 * 60},
                                    {"CST", -6 * 60}, {"CDT", -5 * 60}, {"MST", -7 * 60},
                                    {"MDT", -6 * 60}, {"PST", -8 * 60}, {"PDT", -7 * 60}};
  for (const Zone& z : kZones) {
    if (AsciiEqualsNoCase(t, z.name)) return z.minutes;
  }
  return 0;
}

}  // namespace

bool ParseRfc822Date(std::string_view text, platform::TIMEDATE* out) {
  std::vector<std::string_view> t = Tokens(text);
  size_t i = 0;
  // Skips a leading word such as "Thu" unless it is itself a month, so that "Oct 18 2012 ..."
  // keeps its month. t[i][0] is always valid because no token is empty.
  if (i < t.size() && IsAsciiAlpha(t[i][0]) && MonthOf(t[i]) == 0) ++i;  // day name
  int day = 0, month = 0, year = 0;
  // "18 Oct 2012", and the "Oct 18 2012" some clients write.
  if (i + 2 < t.size() && Number(t[i], 2, &day) && (month = MonthOf(t[i + 1])) != 0) {
    i += 2;
  } else if (i + 2 < t.size() && (month = MonthOf(t[i])) != 0 && Number(t[i + 1], 2, &day)) {
    i += 2;
  } else {
    return false;
  }
  if (!Number(t[i], 4, &year)) return false;
  // "12" becomes 2012 and "99" becomes 1999 (cut-off at 50); a three-digit "112" becomes 2012;
  // four digits stand as written.
  if (t[i].size() <= 2)
    year += year < 50 ? 2000 : 1900;
  else if (t[i].size() == 3)
    year += 1900;
  ++i;
  int hour = 0, minute = 0, second = 0;
  // Hour and minute are required: "18 Oct 2012" on its own is not a date-time.
  if (i + 2 >= t.size() || !Number(t[i], 2, &hour) || t[i + 1] != ":" ||
      !Number(t[i + 2], 2, &minute)) {
    return false;
  }
  i += 3;
  if (i + 1 < t.size() && t[i] == ":" && Number(t[i + 1], 2, &second)) i += 2;
  int zone = 0;
  // Only exactly four digits count: "-0700" gives -(7*60+0) = -420, while "+07" leaves the zone at
  // 0. The sign token takes this branch even when the digits fail, so a zone name after it is not
  // read.
  if (i + 1 < t.size() && (t[i] == "+" || t[i] == "-")) {
    int hhmm = 0;
    if (Number(t[i + 1], 4, &hhmm) && t[i + 1].size() == 4) {
      zone = (hhmm / 100) * 60 + hhmm % 100;
      if (t[i] == "-") zone = -zone;
    }
  } else if (i < t.size() && IsAsciiAlpha(t[i][0])) {
    zone = ZoneNameOffset(t[i]);
  }
  // The day is checked only against 31 here; whether that day exists in its month is left to
  // timegm's normalisation below.
  if (month < 1 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  if (second == 60) second = 59;  // a leap second: TIMEDATE has none
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC; subtracting the offset then gives the real instant. For
  // example, 22:48:39 at -0700 gives utc - (-420*60), which is 05:48:39 UTC on the next day.
  time_t utc = timegm(&tm);
  // timegm normalises: 31 Feb becomes 3 Mar. A date that does not exist is not a date.
  if (tm.tm_mday != day || tm.tm_mon != month - 1) return false;
  platform::TIMEDATE td;
  // A failure here means the instant lies outside TIMEDATE's range, and *out is left as it was.
  if (platform::TimeDateFromUnix(static_cast<int64_t>(utc) - zone * 60, 0, &td) !=
      platform::NOERROR) {
    return false;
  }
  *out = td;
  return true;
}

// kDays is indexed by tm_wday, where 0 is Sunday. The longest possible output fits well within the
// 64-byte buffer.
std::string FormatRfc822Date(const platform::TIMEDATE& td) {
  if (!platform::TimeDateHasDate(td)) return {};
  time_t secs = static_cast<time_t>(platform::TimeDateToUnix(td));
  std::tm tm{};
  if (gmtime_r(&secs, &tm) == nullptr) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

}  // namespace emailmime
