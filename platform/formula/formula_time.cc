/*
 * Converts between TIMEDATE values and calendar fields, parses the time constants of formula text,
 * and compares, subtracts and adjusts times. Innards[1] holds the date and Innards[0] the time,
 * with TIMEDATE_ANYDAY and TIMEDATE_ALLDAY marking a missing part. A date-only value stores the
 * Julian day number directly, and a time-only value stores hundredths since midnight. Values with
 * both parts go through the platform's local/GM conversions. Comparison and difference use the
 * platform routines only when both operands have both parts; otherwise each operand becomes a
 * LocalKey number.
 */
#include "platform/formula/formula_time.h"

#include <cctype>
#include <charconv>
#include <string>
#include <vector>

#include "platform/time/timedate.h"

namespace platform::formula {
namespace {

constexpr int64_t kUnixEpochJdn = 2440588;  // 1970-01-01
// 24 * 60 * 60 * 100 hundredths of a second.
constexpr int64_t kHundredthsPerDay = 8640000;

// month must be 1 to 12. Gregorian leap rule: 2000 is a leap year and 1900 is not.
int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool HasDate(const TIMEDATE& t) {
  return t.Innards[1] != TIMEDATE_ANYDAY;
}
bool HasTime(const TIMEDATE& t) {
  return t.Innards[0] != TIMEDATE_ALLDAY;
}

// Local day and local hundredths since midnight, as one number, for values of different kinds.
bool LocalKey(const TIMEDATE& t, int64_t* key) {
  LocalParts p;
  if (!ToLocal(t, &p)) return false;
  int64_t day = p.has_date ? DaysFromCivil(p.year, p.month, p.day) : 0;
  int64_t time = p.has_time ? ((p.hour * 60 + p.minute) * 60 + p.second) * 100 + p.hundredth : 0;
  *key = day * kHundredthsPerDay + time;
  return true;
}

// At most 9 characters, so the value fits an int. The whole field must parse; from_chars also
// accepts a leading '-', and ValidDate or the clock ranges reject negatives.
bool ParseInt(std::string_view s, int* out) {
  if (s.empty() || s.size() > 9) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Empty fields are kept: "1//2" gives {"1", "", "2"} and "" gives {""}. ParseInt then rejects
// empty fields.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string_view::npos ? p : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

// Any '-' selects year-month-day; otherwise the order is month/day/year. A year of one or two
// digits below 50 becomes 20xx and the rest 19xx: "3/4/49" is 2049 and "3/4/50" is 1950.
bool ParseDate(std::string_view s, int* y, int* m, int* d) {
  std::vector<std::string_view> f;
  bool iso = s.find('-') != std::string_view::npos;
  f = Split(s, iso ? '-' : '/');
  if (f.size() != 3) return false;
  if (iso) {
    if (!ParseInt(f[0], y) || !ParseInt(f[1], m) || !ParseInt(f[2], d)) return false;
  } else {
    if (!ParseInt(f[0], m) || !ParseInt(f[1], d) || !ParseInt(f[2], y)) return false;
    if (f[2].size() <= 2) *y += *y < 50 ? 2000 : 1900;
  }
  return ValidDate(*y, *m, *d);
}

// Accepts "h:mm" or "h:mm:ss". With AM/PM the hour must be 1 to 12, and 12 AM becomes 0, 12 PM
// stays 12 and 1 PM becomes 13. Only the listed case spellings are accepted.
bool ParseClock(std::string_view s, std::string_view ampm, int* h, int* mi, int* sec) {
  std::vector<std::string_view> f = Split(s, ':');
  if (f.size() < 2 || f.size() > 3) return false;
  *sec = 0;
  if (!ParseInt(f[0], h) || !ParseInt(f[1], mi) || (f.size() == 3 && !ParseInt(f[2], sec)))
    return false;
  if (!ampm.empty()) {
    bool pm = ampm == "PM" || ampm == "pm" || ampm == "Pm";
    bool am = ampm == "AM" || ampm == "am" || ampm == "Am";
    if ((!pm && !am) || *h < 1 || *h > 12) return false;
    *h = *h % 12 + (pm ? 12 : 0);
  }
  return *h >= 0 && *h < 24 && *mi >= 0 && *mi < 60 && *sec >= 0 && *sec < 60;
}

}  // namespace

// Counts from 0000-03-01 in 400-year eras of 146097 days, with March as the first month so that a
// leap day falls at the end of the year. For 1970-01-01: y=1969, era=4, yoe=369, doy=306,
// doe=135080, which gives 584388 + 135080 - 719468 = 0, and the result is 2440588.
int64_t DaysFromCivil(int year, int month, int day) {
  // Days since 1970-01-01 of the proleptic Gregorian calendar, shifted to the Julian day number.
  int64_t y = year - (month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + kUnixEpochJdn;
}

// The inverse of DaysFromCivil: z counts days since 0000-03-01, and months from mp 10 onward are
// January and February of the next year.
void CivilFromDays(int64_t jdn, int* year, int* month, int* day) {
  int64_t z = jdn - kUnixEpochJdn + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(y + (*month <= 2 ? 1 : 0));
}

bool ValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

// Does not validate its fields; ParseDate has already checked them through ValidDate.
TIMEDATE MakeDateOnly(int year, int month, int day) {
  TIMEDATE t;
  t.Innards[0] = TIMEDATE_ALLDAY;
  t.Innards[1] = static_cast<DWORD>(DaysFromCivil(year, month, day));
  return t;
}

// For example, 13:30:15 gives ((13 * 60 + 30) * 60 + 15) * 100 = 4861500.
TIMEDATE MakeTimeOnly(int hour, int minute, int second, int hundredth) {
  TIMEDATE t;
  t.Innards[0] = static_cast<DWORD>(((hour * 60 + minute) * 60 + second) * 100 + hundredth);
  t.Innards[1] = TIMEDATE_ANYDAY;
  return t;
}

// The fields are taken as local time and converted by the platform, so the stored value depends on
// the local zone.
bool MakeLocal(int year, int month, int day, int hour, int minute, int second, TIMEDATE* out) {
  if (!ValidDate(year, month, day) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59) {
    return false;
  }
  TIME tm;
  tm.year = year;
  tm.month = month;
  tm.day = day;
  tm.hour = hour;
  tm.minute = minute;
  tm.second = second;
  if (TimeLocalToGM(&tm) != NOERROR) return false;
  *out = tm.GM;
  return true;
}

bool IsDateOnly(const TIMEDATE& t) {
  return HasDate(t) && !HasTime(t);
}
bool IsTimeOnly(const TIMEDATE& t) {
  return HasTime(t) && !HasDate(t);
}

// Only date-and-time values go through the zone conversion. Date-only and time-only values are
// decoded arithmetically, and their zone is left at its default.
bool ToLocal(const TIMEDATE& t, LocalParts* out) {
  *out = LocalParts();
  if (!HasDate(t) && !HasTime(t)) return false;
  if (HasDate(t) && HasTime(t)) {
    TIME tm;
    tm.GM = t;
    if (TimeGMToLocal(&tm) != NOERROR) return false;
    out->has_date = out->has_time = true;
    out->year = tm.year;
    out->month = tm.month;
    out->day = tm.day;
    out->weekday = tm.weekday;
    out->hour = tm.hour;
    out->minute = tm.minute;
    out->second = tm.second;
    out->hundredth = tm.hundredth;
    out->zone_minutes = tm.zone;
    return true;
  }
  if (HasDate(t)) {
    int64_t jdn = t.Innards[1];
    out->has_date = true;
    CivilFromDays(jdn, &out->year, &out->month, &out->day);
    // 1 is Sunday: day 2440588 (1970-01-01) gives (2440589 % 7) + 1 = 5, Thursday.
    out->weekday = static_cast<int>((jdn + 1) % 7) + 1;
    return true;
  }
  DWORD h = t.Innards[0];
  // Hundredths of a full day or more are not a valid time of day.
  if (h >= kHundredthsPerDay) return false;
  out->has_time = true;
  out->hundredth = static_cast<int>(h % 100);
  out->second = static_cast<int>(h / 100 % 60);
  out->minute = static_cast<int>(h / 6000 % 60);
  out->hour = static_cast<int>(h / 360000);
  return true;
}

// Gives a minus b. For mixed kinds, LocalKey is used: time-only 10:00 minus 09:30 is 1800 seconds.
double DifferenceSeconds(const TIMEDATE& a, const TIMEDATE& b) {
  if (HasDate(a) && HasTime(a) && HasDate(b) && HasTime(b)) {
    return static_cast<double>(TimeDateDifferenceHundredths(a, b)) / 100.0;
  }
  int64_t ka = 0, kb = 0;
  LocalKey(a, &ka);
  LocalKey(b, &kb);
  return static_cast<double>(ka - kb) / 100.0;
}

int Compare(const TIMEDATE& a, const TIMEDATE& b) {
  if (HasDate(a) && HasTime(a) && HasDate(b) && HasTime(b)) return TimeDateCompare(a, b);
  int64_t ka = 0, kb = 0;
  LocalKey(a, &ka);
  LocalKey(b, &kb);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// Each unit is applied in its own TimeDateAdjust call, with its argument in the same position as
// in the units array after the leading 0.
bool Adjust(TIMEDATE* t, long years, long months, long days, long hours, long minutes,
            long seconds) {
  // One unit per call, smallest first, so that "+2 days +2 months" from June 30 passes through
  // July 2 (and so ends on September 2). A date alone has no time of day to move and a time
  // alone no date, so those units are skipped for them.
  bool date = HasDate(*t), time = HasTime(*t);
  if (!date && !time) return false;
  const long units[6] = {seconds, minutes, hours, days, months, years};
  for (int k = 0; k < 6; ++k) {
    if (units[k] == 0 || (k < 3 && !time) || (k >= 3 && !date)) continue;
    long u[6] = {0, 0, 0, 0, 0, 0};
    u[k] = units[k];
    if (TimeDateAdjust(t, 0, u[0], u[1], u[2], u[3], u[4], u[5]) != NOERROR) return false;
  }
  return true;
}

// Words are split on spaces. A word with ':' is the clock and any other word is the date, with at
// most one of each. AM/PM may be attached ("9:30PM") or be the next word ("9:30 PM"). A next word
// with no ':', '/' or '-' is taken as the suffix and then checked by ParseClock, so "9:30 x"
// fails. Text with no words fails.
bool ParseTimeText(std::string_view text, TIMEDATE* out) {
  std::vector<std::string_view> words;
  for (std::string_view w : Split(text, ' ')) {
    if (!w.empty()) words.push_back(w);
  }
  int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
  bool have_date = false, have_time = false;
  for (size_t k = 0; k < words.size(); ++k) {
    std::string_view w = words[k];
    if (w.find(':') != std::string_view::npos) {
      if (have_time) return false;
      std::string_view ampm;
      // The digit test keeps the suffix to letters only: "9:30PM" splits into "9:30" and "PM",
      // while a trailing digit before 'M' leaves the word whole.
      if (w.size() > 2 && (w.back() == 'M' || w.back() == 'm') &&
          !std::isdigit(static_cast<unsigned char>(w[w.size() - 2]))) {
        ampm = w.substr(w.size() - 2);
        w = w.substr(0, w.size() - 2);
      } else if (k + 1 < words.size() && words[k + 1].find(':') == std::string_view::npos &&
                 words[k + 1].find('/') == std::string_view::npos &&
                 words[k + 1].find('-') == std::string_view::npos) {
        ampm = words[++k];
      }
      if (!ParseClock(w, ampm, &h, &mi, &s)) return false;
      have_time = true;
    } else {
      if (have_date || !ParseDate(w, &y, &m, &d)) return false;
      have_date = true;
    }
  }
  // A date and a time together are converted from local time; a time alone gets 0 hundredths.
  if (have_date && have_time) return MakeLocal(y, m, d, h, mi, s, out);
  if (have_date) {
    *out = MakeDateOnly(y, m, d);
    return true;
  }
  if (have_time) {
    *out = MakeTimeOnly(h, mi, s, 0);
    return true;
  }
  return false;
}

}  // namespace platform::formula
