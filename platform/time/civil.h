// Internal to platform/time: proleptic Gregorian calendar arithmetic on day numbers, and the
// local-zone offset lookups that the TIMEDATE conversions share. Plain integer arithmetic (the
// day algorithms are Howard Hinnant's "chrono-compatible low-level date algorithms"), valid far
// beyond the TIMEDATE range. Thread-safe.
#pragma once

#include <cstdint>

#include "platform/base/types.h"
#include "platform/time/timedate.h"

namespace platform::time_internal {

struct CivilDate {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

constexpr int64_t kTicksPerDay = TIMEDATE_TICKS_PER_DAY;
constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a (valid) date.
constexpr int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr CivilDate CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

constexpr bool IsLeapYear(int64_t y) {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

constexpr int DaysInMonth(int64_t y, int m) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

constexpr int64_t JulianFromDays(int64_t days) {
  return days + TIMEDATE_UNIX_EPOCH_JULIAN;
}
constexpr int64_t DaysFromJulian(int64_t jdn) {
  return jdn - TIMEDATE_UNIX_EPOCH_JULIAN;
}

// 1 (Sunday) .. 7 (Saturday). Julian day 0 was a Monday.
constexpr int WeekdayOfJulian(int64_t jdn) {
  return static_cast<int>((jdn + 1) % 7) + 1;
}

constexpr bool JulianInRange(int64_t jdn) {
  return jdn >= TIMEDATE_MIN_JULIAN && jdn <= TIMEDATE_MAX_JULIAN;
}

// Hundredths since 1970-01-01 UTC <-> a moment. The caller checks the range first.
constexpr int64_t TicksOf(const TIMEDATE& td) {
  return DaysFromJulian(td.Innards[1]) * kTicksPerDay + td.Innards[0];
}
// ERR_TIME_RANGE when the moment leaves the TIMEDATE range.
[[nodiscard]] STATUS MomentFromTicks(int64_t ticks, TIMEDATE* out);

// True for a moment whose halves are both in range (no ANYDAY/ALLDAY, time below one day).
bool IsValidMoment(const TIMEDATE& td);

// The zone in force at a UTC instant: offset in seconds east of UTC and the DST flag.
// False when the C library cannot convert the instant.
bool ZoneAt(int64_t unix_seconds, long* offset_seconds, bool* dst);

// Wall-clock seconds (local time counted as if it were UTC) -> the UTC instant, by the gap and
// overlap rules of TimeLocalToGM (`dst_hint` 1, 0 or -1; among readings that match it, the one
// whose offset is `zone_minutes` wins).
bool LocalToUtcSeconds(int64_t local_seconds, int dst_hint, int zone_minutes, int64_t* utc_seconds);

// Floor division and modulo for negative tick counts.
constexpr int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
constexpr int64_t FloorMod(int64_t a, int64_t b) {
  return a - FloorDiv(a, b) * b;
}

}  // namespace platform::time_internal
