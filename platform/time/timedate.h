// TIMEDATE: the stored time stamp (see platform/base/types.h for its layout), the current time,
// arithmetic, comparison, local broken-down time, and conversion to and from text.
//
// Local time follows the process's time zone (TZ); stored values are always UTC. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform {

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
// in local time so that "one day later" keeps the wall-clock time across a DST change. Fails with
// ERR_TIME_RANGE when the result leaves the representable range, ERR_INVALID_ARGUMENT for a
// time-only or date-only value that cannot be moved by the given units.
STATUS TimeDateAdjust(TIMEDATE* td, long hundredths, long seconds, long minutes, long hours,
                      long days, long months, long years);

// -1, 0 or 1. Values compare by date, then by time; "no date" sorts before every date.
int TimeDateCompare(const TIMEDATE& a, const TIMEDATE& b);

// a - b in seconds (and in hundredths).
long TimeDateDifference(const TIMEDATE& a, const TIMEDATE& b);
int64_t TimeDateDifferenceHundredths(const TIMEDATE& a, const TIMEDATE& b);

bool TimeDateHasDate(const TIMEDATE& td);
bool TimeDateHasTime(const TIMEDATE& td);
bool TimeDateIsNull(const TIMEDATE& td);  // both halves zero

// UTC <-> local broken-down time. TimeGMToLocal reads t->GM and fills the other fields;
// TimeLocalToGM reads the fields (year..hundredth, local) and sets t->GM.
STATUS TimeGMToLocal(TIME* t);
STATUS TimeLocalToGM(TIME* t);

// Unix time (seconds and hundredths since 1970-01-01 UTC) <-> TIMEDATE.
TIMEDATE TimeDateFromUnix(int64_t seconds, int hundredths = 0);
int64_t TimeDateToUnix(const TIMEDATE& td);

// Text form in local time: "2026-12-12 13:43:03" (date and time), "2026-12-12" (date only) or
// "13:43:03" (time only). The bounded form writes at most size - 1 bytes plus a NUL and returns
// the length in *len.
std::string TimeDateToText(const TIMEDATE& td);
STATUS ConvertTIMEDATEToText(const TIMEDATE* td, char* buf, WORD size, WORD* len);

// Parses local date/time text: ISO forms ("2026-12-12", "2026-12-12 13:43", "2026-12-12T13:43:03Z"
// with an optional offset), US forms ("12/12/2026", "6/30/97 17:30"), and times alone
// ("17:30", "5:30 PM"). Two-digit years are 1950..2049.
STATUS ConvertTextToTIMEDATE(std::string_view text, TIMEDATE* out);

}  // namespace platform
