/*
 * Checks the TIMEDATE functions against known day numbers, exhaustive and random round trips, the
 * daylight-saving gap and overlap in several zones, calendar and elapsed adjustment, ordering,
 * differences, the current clock, and text output and parsing. Every test runs in the ZoneTest
 * fixture, and those that depend on local time first call Zone with a zone name. The helpers build
 * values three ways: Moment sets both halves directly, Utc goes through TimeDateFromDate and adds
 * the time of day, and Local goes through TimeLocalToGM. Helpers use EXPECT rather than ASSERT, so
 * a failed conversion is reported but still returns a value.
 */
#include "platform/time/timedate.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>

#include "platform/base/status.h"
#include "platform/testing/time_zone.h"

namespace platform {
namespace {

using ZoneTest = testing::TimeZoneTest;

// Writes the raw halves, so a test can build values that no constructor accepts, such as a day
// number out of range or hundredths past midnight.
TIMEDATE Moment(DWORD jdn, DWORD hundredths) {
  TIMEDATE td;
  td.Innards[0] = hundredths;
  td.Innards[1] = jdn;
  return td;
}

// A moment from UTC fields.
TIMEDATE Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int hu = 0) {
  TIMEDATE date;
  EXPECT_EQ(TimeDateFromDate(y, mo, d, &date), NOERROR);
  // Hundredths since midnight: 13:43:03.45 gives 13*360000 + 43*6000 + 300 + 45 = 4938345.
  return Moment(date.Innards[1], static_cast<DWORD>(h * 360000 + mi * 6000 + s * 100 + hu));
}

// dst defaults to -1, so an ambiguous wall time takes the earlier moment. hundredth and zone keep
// their zero defaults.
TIMEDATE Local(int y, int mo, int d, int h, int mi, int s = 0, int dst = -1) {
  TIME t;
  t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s, t.dst = dst;
  EXPECT_EQ(TimeLocalToGM(&t), NOERROR);
  return t.GM;
}

TIMEDATE Parse(std::string_view text) {
  TIMEDATE td;
  EXPECT_EQ(ConvertTextToTIMEDATE(text, &td), NOERROR) << text;
  return td;
}

using TimeDateTest = ZoneTest;

TEST_F(TimeDateTest, UnixEpochAndKnownJulianDays) {
  // TimeDateFromUnix(0) must equal TIMEDATE_UNIX_EPOCH_JULIAN at midnight, and 2000-01-01 must be
  // day 2451545.
  EXPECT_EQ(TimeDateFromUnix(0), Moment(2440588, 0));
  EXPECT_EQ(Utc(2000, 1, 1), Moment(2451545, 0));
  EXPECT_EQ(Utc(1, 1, 1).Innards[1], TIMEDATE_MIN_JULIAN);
  EXPECT_EQ(Utc(9999, 12, 31).Innards[1], TIMEDATE_MAX_JULIAN);
  EXPECT_EQ(TimeDateFromUnix(1781271783, 45), Utc(2026, 6, 12, 13, 43, 3, 45));
  EXPECT_EQ(TimeDateToUnix(Utc(2026, 6, 12, 13, 43, 3, 45)), 1781271783);
  // One second before the epoch is the previous day at 8640000 - 100 = 8639900 hundredths.
  EXPECT_EQ(TimeDateFromUnix(-1, 0), Moment(2440587, 8639900));
  EXPECT_EQ(TimeDateFromUnix(0, -1), Moment(2440587, 8639999));  // hundredths carry
  EXPECT_EQ(TimeDateFromUnix(0, 250), Moment(2440588, 250));
  // 8639999 hundredths is 23:59:59.99 on the day before the epoch; truncation toward the past
  // gives -1, not 0.
  EXPECT_EQ(TimeDateToUnix(Moment(2440587, 8639999)), -1);  // toward the past
}

TEST_F(TimeDateTest, UnixConversionsRefuseTheOutOfRange) {
  TIMEDATE td = Utc(2000, 1, 1);
  EXPECT_EQ(TimeDateFromUnix(INT64_MAX, 0, &td), ERR_TIME_RANGE);
  EXPECT_EQ(TimeDateFromUnix(INT64_MIN, 99, &td), ERR_TIME_RANGE);
  EXPECT_EQ(TimeDateFromUnix(253402300800, 0, &td), ERR_TIME_RANGE);  // 10000-01-01
  EXPECT_EQ(td, Utc(2000, 1, 1));
  EXPECT_EQ(TimeDateFromUnix(253402300799, 99, &td), NOERROR);
  EXPECT_EQ(td, Utc(9999, 12, 31, 23, 59, 59, 99));
  EXPECT_EQ(TimeDateFromUnix(-62135596800, 0, &td), NOERROR);
  EXPECT_EQ(td, Utc(1, 1, 1));
  // One second before 0001-01-01 UTC is out of range, so the plain form returns the null stamp.
  EXPECT_TRUE(TimeDateIsNull(TimeDateFromUnix(-62135596801)));
}

TEST_F(TimeDateTest, EveryDayOfTheRangeRoundTripsThroughItsFields) {
  Zone("UTC");
  // Walks all 3652059 days of the range in UTC: each date's fields must map back to the same day
  // number.
  for (DWORD jdn = TIMEDATE_MIN_JULIAN; jdn <= TIMEDATE_MAX_JULIAN; ++jdn) {
    TIME t;
    t.GM.Innards[0] = TIMEDATE_ALLDAY;
    t.GM.Innards[1] = jdn;
    ASSERT_EQ(TimeGMToLocal(&t), NOERROR);
    TIMEDATE back;
    ASSERT_EQ(TimeDateFromDate(t.year, t.month, t.day, &back), NOERROR) << jdn;
    ASSERT_EQ(back.Innards[1], jdn);
    // Weekday from the day number: 2451545 (2000-01-01) gives (2451546 % 7) + 1 = 6 + 1 = 7, a
    // Saturday.
    ASSERT_EQ(t.weekday, static_cast<int>((jdn + 1) % 7) + 1);
  }
}

TEST_F(TimeDateTest, LeapYears) {
  TIMEDATE td;
  EXPECT_EQ(TimeDateFromDate(2000, 2, 29, &td), NOERROR);
  EXPECT_EQ(TimeDateFromDate(2024, 2, 29, &td), NOERROR);
  // 1900 is a century year not divisible by 400, so it has no Feb 29; 2000 is divisible by 400 and
  // has one.
  EXPECT_EQ(TimeDateFromDate(1900, 2, 29, &td), ERR_TIME_RANGE);
  EXPECT_EQ(TimeDateFromDate(2026, 2, 29, &td), ERR_TIME_RANGE);
  // Feb 29 exists in 2024, so Mar 1 is two days after Feb 28; in 1900 it is one day.
  EXPECT_EQ(TimeDateDifference(Utc(2024, 3, 1), Utc(2024, 2, 28)), 2 * 86400);
  EXPECT_EQ(TimeDateDifference(Utc(1900, 3, 1), Utc(1900, 2, 28)), 86400);
}

TEST_F(TimeDateTest, BrokenDownTimeCarriesZoneDstAndWeekday) {
  Zone("Europe/Berlin");
  TIME t;
  t.GM = Utc(2026, 12, 12, 12, 43, 3, 7);
  ASSERT_EQ(TimeGMToLocal(&t), NOERROR);
  EXPECT_EQ(t.year, 2026);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 12);
  EXPECT_EQ(t.weekday, 7);  // Saturday
  EXPECT_EQ(t.hour, 13);
  EXPECT_EQ(t.minute, 43);
  EXPECT_EQ(t.second, 3);
  EXPECT_EQ(t.hundredth, 7);
  EXPECT_EQ(t.zone, 60);
  EXPECT_EQ(t.dst, 0);
  // 22:30 UTC on Jun 30 is 00:30 summer time on Jul 1, so the date, the weekday and the zone all
  // change.
  t.GM = Utc(2026, 6, 30, 22, 30);
  ASSERT_EQ(TimeGMToLocal(&t), NOERROR);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.month, 7);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.zone, 120);
  EXPECT_EQ(t.dst, 1);
  EXPECT_EQ(t.weekday, 4);  // Wednesday

  Zone("UTC");
  // t.GM is unchanged, so the fields are derived again from the same moment under UTC.
  ASSERT_EQ(TimeGMToLocal(&t), NOERROR);
  EXPECT_EQ(t.hour, 22);
  EXPECT_EQ(t.zone, 0);
  EXPECT_EQ(t.dst, 0);
}

TEST_F(TimeDateTest, SkippedWallTimeMovesPastTheGap) {
  Zone("Europe/Berlin");  // 2026-03-29 02:00 CET -> 03:00 CEST (01:00 UTC)
  // One second before the gap is still winter time, an offset of +1 hour.
  EXPECT_EQ(Local(2026, 3, 29, 1, 59, 59), Utc(2026, 3, 29, 0, 59, 59));
  EXPECT_EQ(Local(2026, 3, 29, 2, 0), Utc(2026, 3, 29, 1, 0));
  EXPECT_EQ(Local(2026, 3, 29, 2, 30), Utc(2026, 3, 29, 1, 30));
  EXPECT_EQ(Local(2026, 3, 29, 3, 30), Utc(2026, 3, 29, 1, 30));
  EXPECT_EQ(TimeDateToText(Local(2026, 3, 29, 2, 30)), "2026-03-29 03:30:00");
}

TEST_F(TimeDateTest, RepeatedWallTimeFollowsTheDstHint) {
  Zone("Europe/Berlin");  // 2026-10-25 03:00 CEST -> 02:00 CET (01:00 UTC)
  // 02:30 occurs twice. With dst 1 it is read at +2 (00:30 UTC), with dst 0 at +1 (01:30 UTC), and
  // with -1 the earlier of the two.
  EXPECT_EQ(Local(2026, 10, 25, 2, 30, 0, 1), Utc(2026, 10, 25, 0, 30));
  EXPECT_EQ(Local(2026, 10, 25, 2, 30, 0, 0), Utc(2026, 10, 25, 1, 30));
  EXPECT_EQ(Local(2026, 10, 25, 2, 30, 0, -1), Utc(2026, 10, 25, 0, 30));
  // Outside the repeated hour the hint changes nothing.
  EXPECT_EQ(Local(2026, 7, 1, 12, 0, 0, 0), Utc(2026, 7, 1, 10, 0));
  EXPECT_EQ(Local(2026, 1, 1, 12, 0, 0, 1), Utc(2026, 1, 1, 11, 0));
}

TEST_F(TimeDateTest, LocalFieldsRoundTripExactlyInSeveralZones) {
  std::mt19937_64 rng(12345);
  for (const char* zone :
       {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "UTC", "Asia/Kolkata"}) {
    Zone(zone);
    // Keeps moments a day away from either end of the range, where a local date can fall outside
    // the stored range.
    std::uniform_int_distribution<DWORD> day(TIMEDATE_MIN_JULIAN + 1, TIMEDATE_MAX_JULIAN - 1);
    std::uniform_int_distribution<DWORD> tick(0, TIMEDATE_TICKS_PER_DAY - 1);
    for (int i = 0; i < 20000; ++i) {
      TIME t;
      t.GM = Moment(day(rng), tick(rng));
      ASSERT_EQ(TimeGMToLocal(&t), NOERROR);
      const TIMEDATE original = t.GM;
      // Clearing GM makes the result depend only on the fields that TimeGMToLocal filled.
      t.GM = {};
      ASSERT_EQ(TimeLocalToGM(&t), NOERROR);
      // Exact equality, hundredths included: the fields, with their dst and zone, must lead back
      // to the same moment.
      ASSERT_EQ(t.GM, original) << zone << " " << TimeDateToText(original);
    }
    // Every quarter hour around this year's changes, both readings included.
    for (int64_t s = 1767225600; s < 1767225600 + 366 * 86400; s += 900) {
      TIME t;
      // Adds 37 hundredths so the sub-second part is checked too. The loop covers a 366-day span
      // in 900-second steps, so both readings of each repeated quarter hour are tested.
      t.GM = TimeDateFromUnix(s, 37);
      ASSERT_EQ(TimeGMToLocal(&t), NOERROR);
      const TIMEDATE original = t.GM;
      ASSERT_EQ(TimeLocalToGM(&t), NOERROR);
      ASSERT_EQ(t.GM, original) << zone << " " << s;
    }
  }
}

TEST_F(TimeDateTest, FarPastAndFutureUseTheZoneRules) {
  Zone("Europe/Berlin");
  TIME t;
  t.GM = Utc(2100, 7, 1, 10, 0);
  ASSERT_EQ(TimeGMToLocal(&t), NOERROR);
  EXPECT_EQ(t.hour, 12);
  EXPECT_EQ(t.dst, 1);
  t.GM = Utc(1, 1, 1, 12, 0);
  // So far back the zone gives the local mean time offset, 53 minutes 28 seconds here.
  ASSERT_EQ(TimeGMToLocal(&t), NOERROR);  // local mean time
  EXPECT_EQ(t.year, 1);
  EXPECT_EQ(t.hour, 12);
  EXPECT_EQ(t.minute, 53);
  t.GM = Utc(9999, 12, 31, 23, 59, 59, 99);
  ASSERT_EQ(TimeGMToLocal(&t), NOERROR);
  // 23:59:59.99 UTC on the last day is already 10000-01-01 in Berlin, and it still converts back.
  EXPECT_EQ(t.year, 10000);  // a local year may pass 9999; the stored date is what counts
  EXPECT_EQ(TimeLocalToGM(&t), NOERROR);
  EXPECT_EQ(t.GM, Utc(9999, 12, 31, 23, 59, 59, 99));

  t = TIME{};
  // Local midnight at +0:53:28 falls on the day before 0001-01-01 UTC, so the result is out of
  // range.
  t.year = 1, t.month = 1, t.day = 1;  // before 0001-01-01 UTC in this zone
  EXPECT_EQ(TimeLocalToGM(&t), ERR_TIME_RANGE);
  // 02:00 local at +1 is 01:00 UTC on 10000-01-01, past the last stored day.
  t.year = 10000, t.month = 1, t.day = 1, t.hour = 2;
  EXPECT_EQ(TimeLocalToGM(&t), ERR_TIME_RANGE);
}

TEST_F(TimeDateTest, LocalToGMRefusesFieldsOutOfRange) {
  Zone("UTC");
  const TIME good = [] {
    TIME t;
    t.year = 2026, t.month = 2, t.day = 28, t.hour = 23, t.minute = 59, t.second = 59;
    t.hundredth = 99;
    return t;
  }();
  TIME t = good;
  EXPECT_EQ(TimeLocalToGM(&t), NOERROR);
  // Each breaker puts one field of a valid value out of range. Day 29 fails because 2026 is not a
  // leap year, and INT_MAX or INT_MIN years must not overflow into a valid date.
  for (auto breaker : std::initializer_list<void (*)(TIME*)>{
           [](TIME* x) { x->month = 13; }, [](TIME* x) { x->month = 0; },
           [](TIME* x) { x->day = 29; }, [](TIME* x) { x->day = 0; }, [](TIME* x) { x->hour = 24; },
           [](TIME* x) { x->minute = -1; }, [](TIME* x) { x->second = 60; },
           [](TIME* x) { x->hundredth = 100; }, [](TIME* x) { x->year = INT_MAX; },
           [](TIME* x) { x->year = INT_MIN; }}) {
    t = good;
    breaker(&t);
    EXPECT_EQ(TimeLocalToGM(&t), ERR_TIME_RANGE);
  }
  EXPECT_EQ(TimeLocalToGM(nullptr), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(TimeGMToLocal(nullptr), ERR_INVALID_ARGUMENT);
  // The bad values are: a day past the maximum, day 0, hundredths equal to a full day, and a value
  // with neither date nor time.
  for (TIMEDATE bad : {Moment(TIMEDATE_MAX_JULIAN + 1, 0), Moment(0, 0), Moment(2451545, 8640000),
                       Moment(TIMEDATE_ANYDAY, TIMEDATE_ALLDAY)}) {
    t.GM = bad;
    EXPECT_EQ(TimeGMToLocal(&t), ERR_TIME_RANGE);
  }
}

TEST_F(TimeDateTest, CalendarAdjustKeepsWallClockAcrossDst) {
  Zone("Europe/Berlin");
  TIMEDATE td = Local(2026, 3, 28, 12, 0);
  ASSERT_EQ(TimeDateAdjust(&td, 0, 0, 0, 0, 1, 0, 0), NOERROR);
  EXPECT_EQ(TimeDateToText(td), "2026-03-29 12:00:00");
  // One calendar day across the spring change is only 23 elapsed hours.
  EXPECT_EQ(TimeDateDifference(td, Local(2026, 3, 28, 12, 0)), 23 * 3600);

  td = Local(2026, 3, 28, 12, 0);
  // 24 elapsed hours, by contrast, land an hour later on the wall clock.
  ASSERT_EQ(TimeDateAdjust(&td, 0, 0, 0, 24, 0, 0, 0), NOERROR);
  EXPECT_EQ(TimeDateToText(td), "2026-03-29 13:00:00");

  // Moving one day ends in the gap, so the same rule as TimeLocalToGM moves it to 03:30.
  td = Local(2026, 3, 28, 2, 30);  // one day later 02:30 does not exist
  ASSERT_EQ(TimeDateAdjust(&td, 0, 0, 0, 0, 1, 0, 0), NOERROR);
  EXPECT_EQ(TimeDateToText(td), "2026-03-29 03:30:00");

  td = Local(2026, 10, 24, 2, 30);  // summer reading is kept into the repeated hour
  ASSERT_EQ(TimeDateAdjust(&td, 0, 0, 0, 0, 1, 0, 0), NOERROR);
  // The start is in summer time, so the repeated 02:30 takes the summer reading: 00:30 UTC.
  EXPECT_EQ(td, Utc(2026, 10, 25, 0, 30));
  td = Local(2026, 10, 26, 2, 30);  // and the winter reading coming back
  ASSERT_EQ(TimeDateAdjust(&td, 0, 0, 0, 0, -1, 0, 0), NOERROR);
  // Coming back from winter time, the repeated 02:30 takes the winter reading: 01:30 UTC.
  EXPECT_EQ(td, Utc(2026, 10, 25, 1, 30));
}

TEST_F(TimeDateTest, MonthsAndYearsClampToTheMonthEnd) {
  Zone("UTC");
  struct Case {
    TIMEDATE from;
    long days, months, years;
    TIMEDATE to;
  } cases[] = {
      {Utc(2024, 1, 31, 8), 0, 1, 0, Utc(2024, 2, 29, 8)},
      {Utc(2025, 1, 31, 8), 0, 1, 0, Utc(2025, 2, 28, 8)},
      {Utc(2024, 2, 29), 0, 0, 1, Utc(2025, 2, 28)},
      {Utc(2024, 2, 29), 0, 0, 4, Utc(2028, 2, 29)},
      {Utc(2026, 3, 31), 0, -1, 0, Utc(2026, 2, 28)},
      {Utc(2026, 1, 15), 0, -13, 0, Utc(2024, 12, 15)},
      {Utc(2026, 12, 31), 1, 0, 0, Utc(2027, 1, 1)},
      {Utc(2026, 1, 31), 1, 1, 0, Utc(2026, 3, 1)},  // months first, then days
      {Utc(2026, 5, 5, 5), -36525, 0, 0, Utc(1926, 5, 5, 5)},
  };
  // The run is under UTC, so only calendar rules act here, not DST. -36525 days is 100 years that
  // hold 25 leap days (1928 to 2024).
  for (const Case& c : cases) {
    TIMEDATE td = c.from;
    ASSERT_EQ(TimeDateAdjust(&td, 0, 0, 0, 0, c.days, c.months, c.years), NOERROR);
    EXPECT_EQ(td, c.to) << TimeDateToText(c.from);
  }
}

TEST_F(TimeDateTest, ElapsedAdjustIsExact) {
  Zone("UTC");
  TIMEDATE td = Utc(2026, 12, 31, 23, 59, 59, 99);
  ASSERT_EQ(TimeDateAdjust(&td, 1, 0, 0, 0, 0, 0, 0), NOERROR);
  // One hundredth past 23:59:59.99 on Dec 31 moves to the next year.
  EXPECT_EQ(td, Utc(2027, 1, 1));
  ASSERT_EQ(TimeDateAdjust(&td, -1, 0, 0, 0, 0, 0, 0), NOERROR);
  EXPECT_EQ(td, Utc(2026, 12, 31, 23, 59, 59, 99));
  // The amounts sum to 0.01 - 1 + 60 - 3600 = -3540.99 seconds, so 23:59:59.99 becomes
  // 23:00:59.00.
  ASSERT_EQ(TimeDateAdjust(&td, 1, -1, 1, -1, 0, 0, 0), NOERROR);
  EXPECT_EQ(td, Utc(2026, 12, 31, 23, 0, 59, 0));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(TimeDateAdjust(&td, 1, 0, 0, 0, 0, 0, 0), NOERROR);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(TimeDateAdjust(&td, -1, 0, 0, 0, 0, 0, 0), NOERROR);
  // A thousand steps each way must return exactly, with no drift.
  EXPECT_EQ(td, Utc(2026, 12, 31, 23, 0, 59, 0));
}

TEST_F(TimeDateTest, AdjustOutOfRangeFailsAndLeavesTheValue) {
  Zone("Europe/Berlin");
  const TIMEDATE start = Utc(9999, 12, 31, 12);
  // From noon on the last day, each call leaves the range: a day later, 12 hours later (midnight
  // of 10000-01-01), year -1, or amounts whose sums or products cannot be held.
  for (auto adjust : std::initializer_list<STATUS (*)(TIMEDATE*)>{
           [](TIMEDATE* t) { return TimeDateAdjust(t, 0, 0, 0, 0, 1, 0, 0); },
           [](TIMEDATE* t) { return TimeDateAdjust(t, 0, 0, 0, 12, 0, 0, 0); },
           [](TIMEDATE* t) { return TimeDateAdjust(t, 0, 0, 0, 0, 0, 0, -10000); },
           [](TIMEDATE* t) { return TimeDateAdjust(t, LONG_MAX, LONG_MAX, 0, 0, 0, 0, 0); },
           [](TIMEDATE* t) { return TimeDateAdjust(t, 0, 0, LONG_MIN, LONG_MIN, 0, 0, 0); },
           [](TIMEDATE* t) { return TimeDateAdjust(t, 0, 0, 0, 0, LONG_MAX, LONG_MIN, 0); },
           [](TIMEDATE* t) { return TimeDateAdjust(t, 0, 0, 0, 0, 0, 0, LONG_MAX); }}) {
    TIMEDATE td = start;
    EXPECT_EQ(adjust(&td), ERR_TIME_RANGE);
    EXPECT_EQ(td, start);
  }
  // Hundredths past a full day count as damaged, so even a one-hundredth move fails.
  TIMEDATE bad = Moment(2451545, 9000000);
  EXPECT_EQ(TimeDateAdjust(&bad, 1, 0, 0, 0, 0, 0, 0), ERR_TIME_RANGE);
  EXPECT_EQ(TimeDateAdjust(nullptr, 1, 0, 0, 0, 0, 0, 0), ERR_INVALID_ARGUMENT);
}

TEST_F(TimeDateTest, DateAloneAndTimeAloneMoveByTheirOwnUnits) {
  Zone("Europe/Berlin");
  TIMEDATE date;
  ASSERT_EQ(TimeDateFromDate(2026, 3, 28, &date), NOERROR);
  // Months move first: Mar 28 plus one month is Apr 28, then one day gives Apr 29.
  ASSERT_EQ(TimeDateAdjust(&date, 0, 0, 0, 0, 1, 1, 0), NOERROR);
  EXPECT_EQ(TimeDateToText(date), "2026-04-29");
  EXPECT_EQ(TimeDateAdjust(&date, 0, 0, 0, 1, 0, 0, 0), ERR_INVALID_ARGUMENT);

  TIMEDATE time;
  ASSERT_EQ(TimeDateFromTime(23, 0, 0, 0, &time), NOERROR);
  // 23:00 plus 2 hours 30 minutes wraps past midnight to 01:30.
  ASSERT_EQ(TimeDateAdjust(&time, 0, 0, 30, 2, 0, 0, 0), NOERROR);
  EXPECT_EQ(TimeDateToText(time), "01:30:00");
  // 01:30 minus 50 hours is two whole days and 2 hours back, which is 23:30.
  ASSERT_EQ(TimeDateAdjust(&time, 0, 0, 0, -50, 0, 0, 0), NOERROR);
  EXPECT_EQ(TimeDateToText(time), "23:30:00");
  EXPECT_EQ(TimeDateAdjust(&time, 0, 0, 0, 0, 1, 0, 0), ERR_INVALID_ARGUMENT);
  // Neither date nor time, so no unit can move it.
  TIMEDATE none = Moment(TIMEDATE_ANYDAY, TIMEDATE_ALLDAY);
  EXPECT_EQ(TimeDateAdjust(&none, 1, 0, 0, 0, 0, 0, 0), ERR_INVALID_ARGUMENT);
}

TEST_F(TimeDateTest, CompareOrdersByDateThenTime) {
  TIMEDATE date_only, time_only;
  ASSERT_EQ(TimeDateFromDate(2026, 1, 1, &date_only), NOERROR);
  ASSERT_EQ(TimeDateFromTime(8, 0, 0, 0, &time_only), NOERROR);
  // The list is in ascending order: the time alone sorts before every date, and the date alone
  // sorts before midnight of its own day.
  const TIMEDATE ordered[] = {time_only,
                              Utc(1, 1, 1),
                              Utc(2025, 12, 31, 23, 59, 59, 99),
                              date_only,
                              Utc(2026, 1, 1),
                              Utc(2026, 1, 1, 0, 0, 0, 1),
                              Utc(9999, 12, 31, 23, 59, 59, 99)};
  for (size_t i = 0; i < std::size(ordered); ++i) {
    for (size_t j = 0; j < std::size(ordered); ++j) {
      // Every ordered pair is checked, so the result must be antisymmetric and zero only on the
      // diagonal.
      EXPECT_EQ(TimeDateCompare(ordered[i], ordered[j]), i < j ? -1 : i > j ? 1 : 0) << i << j;
    }
  }
}

TEST_F(TimeDateTest, DifferenceInSecondsAndHundredths) {
  // 00:00:00.05 minus 23:59:59.00 on the day before is 1.05 seconds, which is 105 hundredths.
  EXPECT_EQ(
      TimeDateDifferenceHundredths(Utc(2026, 1, 2, 0, 0, 0, 5), Utc(2026, 1, 1, 23, 59, 59, 0)),
      105);
  // -1.5 seconds truncates toward zero, to -1.
  EXPECT_EQ(TimeDateDifference(Utc(2026, 1, 1), Utc(2026, 1, 1, 0, 0, 1, 50)), -1);  // toward 0
  EXPECT_EQ(TimeDateDifference(Utc(9999, 12, 31), Utc(1, 1, 1)),
            int64_t{TIMEDATE_MAX_JULIAN - TIMEDATE_MIN_JULIAN} * 86400);
  TIMEDATE t8, t9;
  ASSERT_EQ(TimeDateFromTime(8, 0, 0, 0, &t8), NOERROR);
  ASSERT_EQ(TimeDateFromTime(9, 0, 0, 0, &t9), NOERROR);
  EXPECT_EQ(TimeDateDifference(t9, t8), 3600);
  // t8 has no date, so only the time of day of the moment is used: 09:00 minus 08:00.
  EXPECT_EQ(TimeDateDifference(Utc(2026, 5, 5, 9), t8), 3600);  // no date: times of day only
}

TEST_F(TimeDateTest, CurrentTimeIsNow) {
  // The same clock the platform reads (time() may use a coarser one that lags behind it).
  auto seconds = [] {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
  };
  const int64_t before = seconds();
  const TIMEDATE now = CurrentTimeDate();
  const int64_t after = seconds();
  // TimeDateToUnix drops the hundredths, so the current second must lie between the two readings
  // taken around the call.
  EXPECT_GE(TimeDateToUnix(now), before);
  EXPECT_LE(TimeDateToUnix(now), after);
  TIMEDATE os;
  OSCurrentTIMEDATE(&os);
  // os is read after now, so it must not compare earlier.
  EXPECT_GE(TimeDateCompare(os, now), 0);
  // The test passes only if the null call returns.
  OSCurrentTIMEDATE(nullptr);
}

TEST_F(TimeDateTest, TextFollowsTheZone) {
  const TIMEDATE td = Utc(2026, 12, 12, 12, 43, 3, 99);
  Zone("UTC");
  // The .99 hundredths are cut from the text, never rounded up to :04.
  EXPECT_EQ(TimeDateToText(td), "2026-12-12 12:43:03");
  Zone("Europe/Berlin");
  EXPECT_EQ(TimeDateToText(td), "2026-12-12 13:43:03");
  TIMEDATE date, time;
  ASSERT_EQ(TimeDateFromDate(2026, 12, 12, &date), NOERROR);
  ASSERT_EQ(TimeDateFromTime(13, 43, 3, 0, &time), NOERROR);
  // A date alone and a time alone ignore the Berlin zone and show as stored.
  EXPECT_EQ(TimeDateToText(date), "2026-12-12");
  EXPECT_EQ(TimeDateToText(time), "13:43:03");
  EXPECT_EQ(TimeDateToText(TIMEDATE{}), "");
  EXPECT_EQ(TimeDateToText(Moment(TIMEDATE_MAX_JULIAN + 1, 0)), "");
  // Day 1 of the range in Berlin shows the local mean time offset.
  EXPECT_EQ(TimeDateToText(Utc(1, 1, 1)), "0001-01-01 00:53:28");
}

TEST_F(TimeDateTest, BoundedTextReportsCutting) {
  Zone("UTC");
  const TIMEDATE td = Utc(2026, 12, 12, 12, 43, 3);
  char buf[32];
  WORD len = 99;
  EXPECT_EQ(ConvertTIMEDATEToText(&td, buf, sizeof buf, &len), NOERROR);
  EXPECT_STREQ(buf, "2026-12-12 12:43:03");
  EXPECT_EQ(len, 19);
  // 19 characters plus the NUL just fit in 20 bytes.
  EXPECT_EQ(ConvertTIMEDATEToText(&td, buf, 20, &len), NOERROR);
  // With 11 bytes only 10 characters fit; the cut text is still written and its length reported.
  EXPECT_EQ(ConvertTIMEDATEToText(&td, buf, 11, &len), ERR_BUFFER_TOO_SMALL);
  EXPECT_STREQ(buf, "2026-12-12");
  EXPECT_EQ(len, 10);
  EXPECT_EQ(ConvertTIMEDATEToText(&td, buf, 0, &len), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(ConvertTIMEDATEToText(nullptr, buf, sizeof buf, &len), ERR_INVALID_ARGUMENT);
  // Day number 1 is below the range, so the buffer is left as an empty string.
  const TIMEDATE bad = Moment(1, 0);
  EXPECT_EQ(ConvertTIMEDATEToText(&bad, buf, sizeof buf, nullptr), ERR_TIME_RANGE);
  EXPECT_STREQ(buf, "");
}

TEST_F(TimeDateTest, ParsesEveryDocumentedForm) {
  Zone("Europe/Berlin");
  TIMEDATE date, time;
  ASSERT_EQ(TimeDateFromDate(2026, 12, 12, &date), NOERROR);
  struct Case {
    const char* text;
    TIMEDATE expected;
  } cases[] = {
      {"2026-12-12", date},
      {"  2026-12-12\t", date},
      {"12/12/2026", date},
      {"12/12/26", date},
      {"2026-12-12 13:43", Utc(2026, 12, 12, 12, 43)},
      {"2026-12-12 13:43:03", Utc(2026, 12, 12, 12, 43, 3)},
      {"2026-12-12T13:43:03Z", Utc(2026, 12, 12, 13, 43, 3)},
      {"2026-12-12T13:43:03z", Utc(2026, 12, 12, 13, 43, 3)},
      {"2026-12-12T13:43:03.5Z", Utc(2026, 12, 12, 13, 43, 3, 50)},
      {"2026-12-12T13:43:03.256789Z", Utc(2026, 12, 12, 13, 43, 3, 25)},
      {"2026-12-12T13:43:03+01:00", Utc(2026, 12, 12, 12, 43, 3)},
      {"2026-12-12 13:43:03 -0500", Utc(2026, 12, 12, 18, 43, 3)},
      {"2026-12-12T00:30+02", Utc(2026, 12, 11, 22, 30)},
      {"2026-6-5 7:05", Utc(2026, 6, 5, 5, 5)},
      {"6/30/97 17:30", Utc(1997, 6, 30, 15, 30)},
      {"6/30/49 17:30", Utc(2049, 6, 30, 15, 30)},
      {"6/30/50 5:30 PM", Utc(1950, 6, 30, 16, 30)},
      {"1/2/2026 12:00 am", Utc(2026, 1, 1, 23, 0)},
      {"1/2/2026 12 PM", Utc(2026, 1, 2, 11, 0)},
  };
  // The zone is Berlin: winter moments are read at +1 and June moments at +2, except in 1950,
  // where 17:30 gives 16:30 UTC (+1). An explicit Z or offset overrides the zone, a fraction is
  // cut to hundredths (.256789 becomes 25), and "12:00 am" is midnight starting Jan 2, which is
  // Jan 1 23:00 UTC.
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.expected) << c.text;

  struct TimeCase {
    const char* text;
    int h, m, s, hu;
  } times[] = {{"17:30", 17, 30, 0, 0},  {"5:30 PM", 17, 30, 0, 0}, {"5 pm", 17, 0, 0, 0},
               {"12:15am", 0, 15, 0, 0}, {"00:00:00", 0, 0, 0, 0},  {"23:59:59.99", 23, 59, 59, 99},
               {" 9:05:01 ", 9, 5, 1, 0}};
  // time is rebuilt for each case, so each parsed time alone is compared field by field with the
  // fields given.
  for (const TimeCase& c : times) {
    ASSERT_EQ(TimeDateFromTime(c.h, c.m, c.s, c.hu, &time), NOERROR);
    EXPECT_EQ(Parse(c.text), time) << c.text;
  }
}

TEST_F(TimeDateTest, ParsedLocalTimeTakesTheEarlierReading) {
  Zone("Europe/Berlin");
  // A repeated local time takes the earlier reading (summer, 00:30 UTC), and a skipped one moves
  // past the gap.
  EXPECT_EQ(Parse("2026-10-25 02:30"), Utc(2026, 10, 25, 0, 30));
  EXPECT_EQ(Parse("2026-03-29 02:30"), Utc(2026, 3, 29, 1, 30));
}

TEST_F(TimeDateTest, TextRoundTripsForWholeSeconds) {
  std::mt19937_64 rng(7);
  // Whole seconds only, because the text drops hundredths. Keeping a day from either end keeps the
  // local year within 1..9999.
  std::uniform_int_distribution<int64_t> secs(-62135596800 + 86400, 253402300799 - 86400);
  for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York"}) {
    Zone(zone);
    for (int i = 0; i < 5000; ++i) {
      const TIMEDATE td = TimeDateFromUnix(secs(rng));
      const std::string text = TimeDateToText(td);
      TIMEDATE back;
      ASSERT_EQ(ConvertTextToTIMEDATE(text, &back), NOERROR) << text;
      TIME t;
      t.GM = td;
      ASSERT_EQ(TimeGMToLocal(&t), NOERROR);
      // Only the second reading of a repeated hour comes back as the first.
      if (back != td) {
        ASSERT_EQ(t.dst, 0) << text;
        ASSERT_LT(TimeDateCompare(back, td), 0) << text;
      }
    }
  }
}

TEST_F(TimeDateTest, RefusesMalformedText) {
  Zone("UTC");
  const TIMEDATE sentinel = Utc(2000, 1, 1);
  struct Case {
    const char* text;
    STATUS status;
  } cases[] = {
      {"", ERR_TIME_PARSE},
      {"   ", ERR_TIME_PARSE},
      {"2026", ERR_TIME_PARSE},
      {"2026-12", ERR_TIME_PARSE},
      {"2026-13-01", ERR_TIME_PARSE},
      {"2026-02-29", ERR_TIME_PARSE},
      {"2026-12-32", ERR_TIME_PARSE},
      {"2026-12-12T", ERR_TIME_PARSE},
      {"2026-12-12 25:00", ERR_TIME_PARSE},
      {"2026-12-12 24:00", ERR_TIME_PARSE},
      {"2026-12-12 13:60", ERR_TIME_PARSE},
      {"2026-12-12 13:43:61", ERR_TIME_PARSE},
      {"2026-12-12 13:4", ERR_TIME_PARSE},
      {"2026-12-12 13:43:03.", ERR_TIME_PARSE},
      {"2026-12-12 13:43 +1", ERR_TIME_PARSE},
      {"2026-12-12 13:43 +24:00", ERR_TIME_PARSE},
      {"2026-12-12 13:43 +01:60", ERR_TIME_PARSE},
      {"2026-12-12 13:43 Q", ERR_TIME_PARSE},
      {"2026-12-12 13", ERR_TIME_PARSE},
      {"2026-12-12x", ERR_TIME_PARSE},
      {"20261-12-12", ERR_TIME_PARSE},
      {"0000-01-01", ERR_TIME_RANGE},
      {"0001-01-01T00:00:00+01:00", ERR_TIME_RANGE},
      {"12/12/202", ERR_TIME_PARSE},
      {"12/12/20266", ERR_TIME_PARSE},
      {"12/12", ERR_TIME_PARSE},
      {"123/12/2026", ERR_TIME_PARSE},
      {"17", ERR_TIME_PARSE},
      {"17:30Z", ERR_TIME_PARSE},
      {"13:30 PM", ERR_TIME_PARSE},
      {"0 AM", ERR_TIME_PARSE},
      {"5:30 PMX", ERR_TIME_PARSE},
      {"5:30 P", ERR_TIME_PARSE},
      {"5:30 AM PM", ERR_TIME_PARSE},
      {"-5:30", ERR_TIME_PARSE},
      {"17:30:00:00", ERR_TIME_PARSE},
      {"99999999999999999999", ERR_TIME_PARSE},
      {"2026-12-12 13:43:03 2026-12-12 13:43:03 2026-12-12 13:43:03 2026", ERR_TIME_PARSE},
  };
  // Every refusal must leave the sentinel untouched, which is the rule that *out is unchanged on
  // failure.
  for (const Case& c : cases) {
    TIMEDATE td = sentinel;
    EXPECT_EQ(ConvertTextToTIMEDATE(c.text, &td), c.status) << c.text;
    EXPECT_EQ(td, sentinel) << c.text;
  }
  TIMEDATE td = sentinel;
  // The NUL is part of the text, not an end marker, so the text is refused.
  EXPECT_EQ(ConvertTextToTIMEDATE(std::string_view("2026-12-12\0", 11), &td), ERR_TIME_PARSE);
  // 100000 digits must be refused, not overflow.
  EXPECT_EQ(ConvertTextToTIMEDATE(std::string(100000, '1'), &td), ERR_TIME_PARSE);
  EXPECT_EQ(ConvertTextToTIMEDATE("2026-12-12", nullptr), ERR_INVALID_ARGUMENT);
}

TEST_F(TimeDateTest, HostileTextNeverCrashes) {
  Zone("Europe/Berlin");
  const std::string valid = "2026-12-12T13:43:03.25+01:00";
  TIMEDATE td;
  // Every prefix of a valid text either parses or is refused as unreadable, never as out of range.
  for (size_t n = 0; n <= valid.size(); ++n) {
    const STATUS s = ConvertTextToTIMEDATE(std::string_view(valid).substr(0, n), &td);
    EXPECT_TRUE(s == NOERROR || s == ERR_TIME_PARSE) << n;
  }
  std::mt19937 rng(99);
  static const char kAlphabet[] = "0123456789-/:.+ TtZzAaPpMm\t\0\xff";
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  // Random strings of 0 to 39 characters, drawn from the parser's own symbols plus tab, NUL and a
  // high byte. Anything that parses must also print as non-empty text.
  for (int i = 0; i < 100000; ++i) {
    std::string text(rng() % 40, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    const STATUS s = ConvertTextToTIMEDATE(text, &td);
    ASSERT_TRUE(s == NOERROR || s == ERR_TIME_PARSE || s == ERR_TIME_RANGE) << text;
    if (s == NOERROR) {
      ASSERT_FALSE(TimeDateToText(td).empty()) << text;
    }
  }
}

}  // namespace
}  // namespace platform
