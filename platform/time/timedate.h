// TIMEDATE: the stored time stamp (see platform/base/types.h for its layout), the current time,
// arithmetic, comparison, local broken-down time, and conversion to and from text.
//
// Three kinds of value share the layout:
// - a moment (date and time): Innards[1] is the Julian day number of the UTC date and Innards[0]
//   the hundredths since midnight UTC. Local time follows the process's time zone (TZ, as read by
//   the C library; a program that changes TZ calls tzset() afterwards, as the tests do).
// - a date alone (Innards[0] == TIMEDATE_ALLDAY) and a time alone (Innards[1] == TIMEDATE_ANYDAY):
//   these are wall-clock values that belong to no zone ("17:30", "2026-12-12"), so they are
//   stored and shown as written, whatever TZ says. A date alone keeps its day number; a time
//   alone keeps hundredths since midnight.
//
// Range: Julian days 1721426 (0001-01-01) to 5373484 (9999-12-31); for a moment the range applies
// to the stored UTC date. Every conversion is integer arithmetic on days and hundredths, so a
// value survives any number of conversions unchanged. Thread-safe (the C library's localtime_r
// is the only shared state).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform {

inline constexpr DWORD TIMEDATE_MIN_JULIAN = 1721426;         // 0001-01-01
inline constexpr DWORD TIMEDATE_MAX_JULIAN = 5373484;         // 9999-12-31
inline constexpr DWORD TIMEDATE_TICKS_PER_DAY = 8640000;      // hundredths of a second
inline constexpr DWORD TIMEDATE_UNIX_EPOCH_JULIAN = 2440588;  // 1970-01-01

// Broken-down time. `weekday` is 1 for Sunday through 7 for Saturday; `zone` is the offset from
// UTC in minutes east (e.g. +60 for Central European winter time); `dst` is 1 when daylight saving
// time is in force. The conversions below fill or read GM.
struct TIME {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int weekday = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredth = 0;
  int dst = 0;
  int zone = 0;
  TIMEDATE GM;
};

// The current time (resolution: hundredths of a second).
void OSCurrentTIMEDATE(TIMEDATE* out);
TIMEDATE CurrentTimeDate();

// Moves a time stamp by the given amounts (any sign). Calendar units (days, months, years) move
// in local time so that "one day later" keeps the wall-clock time across a DST change; they are
// applied first (years and months together, the day clamped to the end of the month: Jan 31 plus
// one month is Feb 28 or 29), then the elapsed units (hours ... hundredths) as exact elapsed time.
// A date alone moves by calendar units only; a time alone by elapsed units only, wrapping around
// midnight. Fails with ERR_TIME_RANGE when the result leaves the representable range (the value is
// then unchanged), ERR_INVALID_ARGUMENT for a date-only or time-only value that cannot be moved by
// the given units.
[[nodiscard]] STATUS TimeDateAdjust(TIMEDATE* td, long hundredths, long seconds, long minutes,
                                    long hours, long days, long months, long years);

// -1, 0 or 1. Values compare by date, then by time; "no date" sorts before every date and "no
// time" before every time of the same date.
int TimeDateCompare(const TIMEDATE& a, const TIMEDATE& b);

// a - b in seconds (truncated toward zero) and in hundredths. When either value has no date only
// the times of day are compared; a missing time counts as midnight.
long TimeDateDifference(const TIMEDATE& a, const TIMEDATE& b);
int64_t TimeDateDifferenceHundredths(const TIMEDATE& a, const TIMEDATE& b);

bool TimeDateHasDate(const TIMEDATE& td);
bool TimeDateHasTime(const TIMEDATE& td);
bool TimeDateIsNull(const TIMEDATE& td);  // both halves zero

// A date alone and a time alone (see above). ERR_TIME_RANGE for a field out of its range
// (month 13, Feb 30, year 0, hour 24, ...).
[[nodiscard]] STATUS TimeDateFromDate(int year, int month, int day, TIMEDATE* out);
[[nodiscard]] STATUS TimeDateFromTime(int hour, int minute, int second, int hundredth,
                                      TIMEDATE* out);

// UTC <-> local broken-down time. TimeGMToLocal reads t->GM and fills the other fields; for a
// date alone the time fields are 0, for a time alone the date fields and weekday are 0, and in
// both cases zone and dst are 0 (no zone applies). TimeLocalToGM reads the fields
// (year..hundredth, local) and sets t->GM only. A wall-clock time that does not exist (the hour
// skipped when clocks go forward) is taken as the same time after the change (02:30 becomes
// 03:30 summer time); one that exists twice (clocks go back) is resolved by `dst`: 1 picks the
// daylight-saving reading, 0 the standard one, -1 the earlier moment (when two readings share the
// flag, `zone` picks between them, else the earlier wins: so the fields that TimeGMToLocal
// fills always lead back to the same moment). Both fail with
// ERR_TIME_RANGE for a value or a field out of range and ERR_INVALID_ARGUMENT for a null pointer.
[[nodiscard]] STATUS TimeGMToLocal(TIME* t);
[[nodiscard]] STATUS TimeLocalToGM(TIME* t);

// Unix time (seconds and hundredths since 1970-01-01 UTC) <-> TIMEDATE. Hundredths outside 0..99
// carry into the seconds. The plain form gives the null stamp for a result out of range; the
// STATUS form fails with ERR_TIME_RANGE. TimeDateToUnix truncates hundredths (toward the past);
// a date alone counts as its midnight UTC, a time alone as that time on 1970-01-01.
TIMEDATE TimeDateFromUnix(int64_t seconds, int hundredths = 0);
[[nodiscard]] STATUS TimeDateFromUnix(int64_t seconds, int hundredths, TIMEDATE* out);
int64_t TimeDateToUnix(const TIMEDATE& td);

// Text form in local time: "2026-12-12 13:43:03" (date and time), "2026-12-12" (date only) or
// "13:43:03" (time only); hundredths are not shown (they are cut, never rounded up). The null
// stamp gives "". The string form gives "" for a damaged value (out of range, a time of day past
// midnight). The bounded form writes at most size - 1 bytes plus a NUL and returns the length in
// *len (len may be null); it fails with ERR_BUFFER_TOO_SMALL when the text was cut and
// ERR_TIME_RANGE for a damaged value.
std::string TimeDateToText(const TIMEDATE& td);
[[nodiscard]] STATUS ConvertTIMEDATEToText(const TIMEDATE* td, char* buf, WORD size, WORD* len);

// Parses local date/time text: ISO forms ("2026-12-12", "2026-12-12 13:43", "2026-12-12T13:43:03Z"
// with an optional offset "+01:00", "-0500", "+01" and an optional fraction ".25"), US forms
// ("12/12/2026", "6/30/97 17:30"), and times alone ("17:30", "5:30 PM", "5 pm"). Two-digit years
// are 1950..2049. A date alone gives a date-only value, a time alone a time-only value, a date
// with a time a moment (local time unless an offset or "Z" is given; an ambiguous local time
// takes the earlier moment). Blanks around the text are ignored. Fails with ERR_TIME_PARSE for
// text that is none of these (or a date that does not exist, such as Feb 30), ERR_TIME_RANGE for
// a year outside 1..9999. *out is unchanged on failure.
[[nodiscard]] STATUS ConvertTextToTIMEDATE(std::string_view text, TIMEDATE* out);

}  // namespace platform
