/*
 * Converts and adjusts TIMEDATE moments. Innards[0] holds hundredths of a second into the UTC day
 * and Innards[1] a Julian day number; TIMEDATE_ALLDAY or TIMEDATE_ANYDAY marks a missing half.
 * Full moments go through one tick count, hundredths since 1970-01-01 UTC, by way of TicksOf and
 * MomentFromTicks. ZoneAt gives local time from the C library's zone, and LocalToUtcSeconds turns
 * wall-clock seconds back into UTC by trying the offsets found around them. TimeDateAdjust chains
 * the two: it moves calendar units on the local date and elapsed units on the UTC ticks.
 */
#include "platform/time/timedate.h"

#include <ctime>

#include "platform/base/status.h"
#include "platform/time/civil.h"

namespace platform {

using namespace time_internal;

namespace time_internal {

STATUS MomentFromTicks(int64_t ticks, TIMEDATE* out) {
  // Floor division keeps the time of day non-negative before 1970. Ticks -1 falls on day -1, and
  // FloorMod gives kTicksPerDay - 1, that day's last hundredth.
  const int64_t jdn = JulianFromDays(FloorDiv(ticks, kTicksPerDay));
  if (!JulianInRange(jdn)) return ERR_TIME_RANGE;
  out->Innards[0] = static_cast<DWORD>(FloorMod(ticks, kTicksPerDay));
  out->Innards[1] = static_cast<DWORD>(jdn);
  return NOERROR;
}

bool IsValidMoment(const TIMEDATE& td) {
  return td.Innards[0] < TIMEDATE_TICKS_PER_DAY && JulianInRange(td.Innards[1]);
}

bool ZoneAt(int64_t unix_seconds, long* offset_seconds, bool* dst) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  // Fails when the seconds do not fit time_t. localtime_r reads the process's zone, and tm_gmtoff
  // is seconds east of UTC.
  if (static_cast<int64_t>(t) != unix_seconds || localtime_r(&t, &tm) == nullptr) return false;
  *offset_seconds = tm.tm_gmtoff;
  *dst = tm.tm_isdst > 0;
  return true;
}

bool LocalToUtcSeconds(int64_t local_seconds, int dst_hint, int zone_minutes,
                       int64_t* utc_seconds) {
  // The offsets a day before and after cover both sides of any change that can touch this wall
  // time (zone offsets stay within +-14 hours); the offset at the first guess covers the rest.
  long before = 0, at = 0, after = 0, guess = 0;
  bool dst = false;
  if (!ZoneAt(local_seconds - kSecondsPerDay, &before, &dst) || !ZoneAt(local_seconds, &at, &dst) ||
      !ZoneAt(local_seconds + kSecondsPerDay, &after, &dst) ||
      !ZoneAt(local_seconds - at, &guess, &dst)) {
    return false;
  }
  struct Reading {
    int64_t utc;
    bool dst;
    long offset;
  };
  Reading readings[4];
  int count = 0;
  // Each distinct candidate offset is tried in turn. Reading the wall time with it gives a UTC
  // instant, which is kept only when the zone at that instant really has that offset. Two readings
  // survive in the hour repeated when clocks go back, and none in the hour skipped when they go
  // forward.
  const long candidates[4] = {before, at, after, guess};
  for (int i = 0; i < 4; ++i) {
    bool seen = false;
    for (int j = 0; j < i; ++j) seen = seen || candidates[j] == candidates[i];
    if (seen) continue;
    const int64_t utc = local_seconds - candidates[i];
    long offset = 0;
    bool is_dst = false;
    if (ZoneAt(utc, &offset, &is_dst) && offset == candidates[i])
      readings[count++] = {utc, is_dst, offset};
  }
  if (count == 0) {
    // In the gap when clocks go forward: read the wall time with the offset before the change,
    // which lands as far past the change as the wall time was past its start.
    *utc_seconds = local_seconds - before;
    return true;
  }
  const Reading* earliest = &readings[0];
  const Reading* preferred = nullptr;
  // Compares whole minutes of the offset with zone_minutes; in the test below, a match (true)
  // ranks above a non-match.
  auto zone_match = [zone_minutes](const Reading* r) { return r->offset / 60 == zone_minutes; };
  for (int i = 0; i < count; ++i) {
    const Reading* r = &readings[i];
    if (r->utc < earliest->utc) earliest = r;
    // A negative hint prefers no reading, so the earliest wins. Otherwise only readings whose DST
    // flag matches the hint compete, and if none matches, the earliest wins.
    if (dst_hint < 0 || r->dst != (dst_hint > 0)) continue;
    // Two readings with the same DST flag (a zone that moved its standard offset back, or
    // Berlin's double summer time of 1945-47) are told apart by the zone, then by time.
    if (preferred == nullptr || zone_match(r) > zone_match(preferred) ||
        (zone_match(r) == zone_match(preferred) && r->utc < preferred->utc)) {
      preferred = r;
    }
  }
  *utc_seconds = (preferred != nullptr ? preferred : earliest)->utc;
  return true;
}

}  // namespace time_internal

namespace {

// Moves a date by calendar units: years and months together (day clamped to the month's end),
// then days. Refuses amounts that cannot land in range before doing arithmetic on them.
STATUS MoveDate(CivilDate* date, long days, long months, long years) {
  // The bounds are checked before any arithmetic so that the month total and the day sum cannot
  // overflow. A move of more than 10000 years cannot land in range anyway.
  constexpr long kMaxYears = 10000, kMaxMonths = kMaxYears * 12, kMaxDays = kMaxYears * 366;
  if (years > kMaxYears || years < -kMaxYears || months > kMaxMonths || months < -kMaxMonths ||
      days > kMaxDays || days < -kMaxDays) {
    return ERR_TIME_RANGE;
  }
  const int64_t total = date->year * 12 + (date->month - 1) + months + int64_t{years} * 12;
  const int64_t year = FloorDiv(total, 12);
  const int month = static_cast<int>(FloorMod(total, 12)) + 1;
  // The day is clamped to the month: 31 January plus one month becomes 28 February, or 29 in a
  // leap year. Days are added only after the clamp.
  const int day = date->day < DaysInMonth(year, month) ? date->day : DaysInMonth(year, month);
  *date = CivilFromDays(DaysFromCivil(year, month, day) + days);
  return NOERROR;
}

// hundredths + 100 seconds + 6000 minutes + 360000 hours, or false on overflow.
bool ElapsedTicks(long hundredths, long seconds, long minutes, long hours, int64_t* out) {
  int64_t s = 0, m = 0, h = 0;
  // Each __builtin_*_overflow returns true on overflow, so the first step that overflows int64
  // ends the chain with false.
  return !__builtin_mul_overflow(int64_t{seconds}, 100, &s) &&
         !__builtin_mul_overflow(int64_t{minutes}, 6000, &m) &&
         !__builtin_mul_overflow(int64_t{hours}, 360000, &h) &&
         !__builtin_add_overflow(int64_t{hundredths}, s, out) &&
         !__builtin_add_overflow(*out, m, out) && !__builtin_add_overflow(*out, h, out);
}

bool ValidClock(int hour, int minute, int second, int hundredth) {
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 &&
         hundredth >= 0 && hundredth < 100;
}

void FillClock(int64_t tod, TIME* t) {
  t->hour = static_cast<int>(tod / 360000);
  t->minute = static_cast<int>(tod / 6000 % 60);
  t->second = static_cast<int>(tod / 100 % 60);
  t->hundredth = static_cast<int>(tod % 100);
}

void FillDate(int64_t jdn, TIME* t) {
  const CivilDate c = CivilFromDays(DaysFromJulian(jdn));
  t->year = static_cast<int>(c.year);
  t->month = c.month;
  t->day = c.day;
  t->weekday = WeekdayOfJulian(jdn);
}

}  // namespace

void OSCurrentTIMEDATE(TIMEDATE* out) {
  if (out == nullptr) return;
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  // tv_nsec / 10000000 truncates to whole hundredths. A clock outside the TIMEDATE range yields
  // the all-zero TIMEDATE, which TimeDateIsNull reports as null.
  if (MomentFromTicks(int64_t{ts.tv_sec} * 100 + ts.tv_nsec / 10000000, out) != NOERROR) *out = {};
}

TIMEDATE CurrentTimeDate() {
  TIMEDATE td;
  OSCurrentTIMEDATE(&td);
  return td;
}

bool TimeDateHasDate(const TIMEDATE& td) {
  return td.Innards[1] != TIMEDATE_ANYDAY;
}
bool TimeDateHasTime(const TIMEDATE& td) {
  return td.Innards[0] != TIMEDATE_ALLDAY;
}
bool TimeDateIsNull(const TIMEDATE& td) {
  return td.Innards[0] == 0 && td.Innards[1] == 0;
}

STATUS TimeDateFromDate(int year, int month, int day, TIMEDATE* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return ERR_TIME_RANGE;
  }
  // TIMEDATE_ALLDAY in the time half marks a date without a time.
  out->Innards[0] = TIMEDATE_ALLDAY;
  out->Innards[1] = static_cast<DWORD>(JulianFromDays(DaysFromCivil(year, month, day)));
  return NOERROR;
}

STATUS TimeDateFromTime(int hour, int minute, int second, int hundredth, TIMEDATE* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  if (!ValidClock(hour, minute, second, hundredth)) return ERR_TIME_RANGE;
  out->Innards[0] = static_cast<DWORD>(hour * 360000 + minute * 6000 + second * 100 + hundredth);
  // TIMEDATE_ANYDAY in the date half marks a time without a date.
  out->Innards[1] = TIMEDATE_ANYDAY;
  return NOERROR;
}

STATUS TimeGMToLocal(TIME* t) {
  if (t == nullptr) return ERR_INVALID_ARGUMENT;
  const TIMEDATE g = t->GM;
  const bool has_date = TimeDateHasDate(g), has_time = TimeDateHasTime(g);
  if ((!has_date && !has_time) || (has_time && g.Innards[0] >= TIMEDATE_TICKS_PER_DAY) ||
      (has_date && !JulianInRange(g.Innards[1]))) {
    return ERR_TIME_RANGE;
  }
  // A date or a time alone names no instant at which to look up a zone. Its present half is split
  // into fields unchanged, and GM is kept as given.
  if (!has_date || !has_time) {
    TIME r;
    r.GM = g;
    if (has_date) FillDate(g.Innards[1], &r);
    if (has_time) FillClock(g.Innards[0], &r);
    *t = r;
    return NOERROR;
  }
  const int64_t ticks = TicksOf(g);
  long offset = 0;
  bool dst = false;
  if (!ZoneAt(FloorDiv(ticks, 100), &offset, &dst)) return ERR_TIME_RANGE;
  // Local ticks are the UTC ticks shifted by the offset, then split by floor division, so a local
  // moment before 1970 still gets a non-negative clock.
  const int64_t local = ticks + int64_t{offset} * 100;
  FillDate(JulianFromDays(FloorDiv(local, kTicksPerDay)), t);
  FillClock(FloorMod(local, kTicksPerDay), t);
  t->dst = dst ? 1 : 0;
  // Zones before standard time kept local mean time (Berlin +0:53:28): minutes are cut.
  t->zone = static_cast<int>(offset / 60);
  return NOERROR;
}

STATUS TimeLocalToGM(TIME* t) {
  if (t == nullptr) return ERR_INVALID_ARGUMENT;
  // Years beyond 1..9999 are let through by one so that a local time near either end of the
  // range can still name a stored moment inside it; the stored date decides.
  if (t->year < 0 || t->year > 10000 || t->month < 1 || t->month > 12 || t->day < 1 ||
      t->day > DaysInMonth(t->year, t->month) ||
      !ValidClock(t->hour, t->minute, t->second, t->hundredth)) {
    return ERR_TIME_RANGE;
  }
  // Hundredths stay out of the zone lookup and are added to the UTC ticks afterwards.
  const int64_t local = DaysFromCivil(t->year, t->month, t->day) * kSecondsPerDay + t->hour * 3600 +
                        t->minute * 60 + t->second;
  int64_t utc = 0;
  // A positive dst asks for the summer reading, zero for the standard reading, and a negative
  // value for no preference.
  const int hint = t->dst > 0 ? 1 : t->dst == 0 ? 0 : -1;
  if (!LocalToUtcSeconds(local, hint, t->zone, &utc)) return ERR_TIME_RANGE;
  // MomentFromTicks rejects results outside the TIMEDATE range; that is where local years 0 and
  // 10000 are finally caught.
  return MomentFromTicks(utc * 100 + t->hundredth, &t->GM);
}

STATUS TimeDateAdjust(TIMEDATE* td, long hundredths, long seconds, long minutes, long hours,
                      long days, long months, long years) {
  if (td == nullptr) return ERR_INVALID_ARGUMENT;
  const bool has_date = TimeDateHasDate(*td), has_time = TimeDateHasTime(*td);
  const bool calendar = days != 0 || months != 0 || years != 0;
  int64_t elapsed = 0;
  // Elapsed units are summed into ticks first, so an overflow fails before anything is changed.
  if (!ElapsedTicks(hundredths, seconds, minutes, hours, &elapsed)) return ERR_TIME_RANGE;
  if ((has_time && td->Innards[0] >= TIMEDATE_TICKS_PER_DAY) ||
      (has_date && !JulianInRange(td->Innards[1]))) {
    return ERR_TIME_RANGE;
  }
  if (!has_date && !has_time) return ERR_INVALID_ARGUMENT;

  if (!has_date) {  // a time alone wraps around midnight
    if (calendar) return ERR_INVALID_ARGUMENT;
    // Reducing elapsed modulo a day first keeps the sum small. For example, 23:00 plus 2 hours is
    // 8280000 + 720000 = 9000000 ticks, which wraps to 360000, or 01:00.
    td->Innards[0] = static_cast<DWORD>(
        FloorMod(int64_t{td->Innards[0]} + FloorMod(elapsed, kTicksPerDay), kTicksPerDay));
    return NOERROR;
  }
  if (!has_time) {  // a date alone: calendar units on the date as written
    // Hours and smaller units have no meaning on a date without a time.
    if (elapsed != 0) return ERR_INVALID_ARGUMENT;
    CivilDate date = CivilFromDays(DaysFromJulian(td->Innards[1]));
    if (STATUS s = MoveDate(&date, days, months, years); s != NOERROR) return s;
    const int64_t jdn = JulianFromDays(DaysFromCivil(date.year, date.month, date.day));
    if (!JulianInRange(jdn)) return ERR_TIME_RANGE;
    td->Innards[1] = static_cast<DWORD>(jdn);
    return NOERROR;
  }

  TIMEDATE result = *td;
  // Calendar units move the local date and keep the local clock time, so one day later is the same
  // wall time even across a DST change. Elapsed units are then added to the UTC ticks as real
  // time.
  if (calendar) {
    TIME local;
    local.GM = *td;
    if (STATUS s = TimeGMToLocal(&local); s != NOERROR) return s;
    CivilDate date{local.year, local.month, local.day};
    if (STATUS s = MoveDate(&date, days, months, years); s != NOERROR) return s;
    // Matches the year range TimeLocalToGM accepts, and keeps the casts to int in bounds.
    if (date.year < 0 || date.year > 10000) return ERR_TIME_RANGE;
    local.year = static_cast<int>(date.year);
    local.month = date.month;
    local.day = date.day;
    // The reading (summer or winter) of the starting time decides a repeated hour.
    if (STATUS s = TimeLocalToGM(&local); s != NOERROR) return s;
    result = local.GM;
  }
  int64_t ticks = 0;
  if (__builtin_add_overflow(TicksOf(result), elapsed, &ticks)) return ERR_TIME_RANGE;
  if (STATUS s = MomentFromTicks(ticks, &result); s != NOERROR) return s;
  *td = result;
  return NOERROR;
}

int TimeDateCompare(const TIMEDATE& a, const TIMEDATE& b) {
  // A missing half gets key -1, so it sorts before any present value of that half. Dates are
  // compared first, so a date alone sorts before the same date with a time.
  auto date_key = [](const TIMEDATE& t) -> int64_t {
    return TimeDateHasDate(t) ? int64_t{t.Innards[1]} : -1;
  };
  auto time_key = [](const TIMEDATE& t) -> int64_t {
    return TimeDateHasTime(t) ? int64_t{t.Innards[0]} : -1;
  };
  const int64_t da = date_key(a), db = date_key(b);
  if (da != db) return da < db ? -1 : 1;
  const int64_t ta = time_key(a), tb = time_key(b);
  return ta < tb ? -1 : ta > tb ? 1 : 0;
}

int64_t TimeDateDifferenceHundredths(const TIMEDATE& a, const TIMEDATE& b) {
  // A missing time counts as midnight, and days are counted only when both sides have a date.
  const int64_t ta = TimeDateHasTime(a) ? int64_t{a.Innards[0]} : 0;
  const int64_t tb = TimeDateHasTime(b) ? int64_t{b.Innards[0]} : 0;
  int64_t diff = ta - tb;
  if (TimeDateHasDate(a) && TimeDateHasDate(b)) {
    diff += (int64_t{a.Innards[1]} - int64_t{b.Innards[1]}) * kTicksPerDay;
  }
  return diff;
}

long TimeDateDifference(const TIMEDATE& a, const TIMEDATE& b) {
  // Division truncates toward zero: -150 hundredths gives -1 second.
  return static_cast<long>(TimeDateDifferenceHundredths(a, b) / 100);
}

STATUS TimeDateFromUnix(int64_t seconds, int hundredths, TIMEDATE* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  int64_t ticks = 0;
  if (__builtin_mul_overflow(seconds, 100, &ticks) ||
      __builtin_add_overflow(ticks, int64_t{hundredths}, &ticks)) {
    return ERR_TIME_RANGE;
  }
  TIMEDATE td;
  if (STATUS s = MomentFromTicks(ticks, &td); s != NOERROR) return s;
  *out = td;
  return NOERROR;
}

TIMEDATE TimeDateFromUnix(int64_t seconds, int hundredths) {
  TIMEDATE td;
  // Any error yields the all-zero TIMEDATE.
  if (TimeDateFromUnix(seconds, hundredths, &td) != NOERROR) return {};
  return td;
}

int64_t TimeDateToUnix(const TIMEDATE& td) {
  // Hundredths are dropped and a missing half counts as zero. A date alone is therefore its
  // midnight UTC, and a time alone is that many seconds after the epoch.
  const int64_t tod = TimeDateHasTime(td) ? int64_t{td.Innards[0]} / 100 : 0;
  const int64_t days = TimeDateHasDate(td) ? DaysFromJulian(td.Innards[1]) : 0;
  return days * kSecondsPerDay + tod;
}

}  // namespace platform
