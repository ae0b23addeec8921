// Time-date helpers of the formula functions: calendar arithmetic on the Julian day numbers that
// TIMEDATE keeps, local broken-down time of whole, date-only and time-only values, and the
// bracketed time-date constants of formula text ("[6/30/97]", "[17:30]", "[2026-12-12 13:43]").
//
// A date-only value holds its (local) day with ALLDAY in the time half; a time-only value holds
// hundredths since local midnight with ANYDAY in the date half. Thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/types.h"

namespace platform::formula {

struct LocalParts {
  bool has_date = false;
  bool has_time = false;
  int year = 0, month = 0, day = 0, weekday = 0;  // weekday: Sunday = 1
  int hour = 0, minute = 0, second = 0, hundredth = 0;
  int zone_minutes = 0;  // offset east of UTC of a whole value in local time
};

int64_t DaysFromCivil(int year, int month, int day);  // Julian day number
void CivilFromDays(int64_t jdn, int* year, int* month, int* day);
bool ValidDate(int year, int month, int day);

TIMEDATE MakeDateOnly(int year, int month, int day);
TIMEDATE MakeTimeOnly(int hour, int minute, int second, int hundredth);
// A whole value from local wall-clock fields. False when the fields are out of range.
bool MakeLocal(int year, int month, int day, int hour, int minute, int second, TIMEDATE* out);

bool IsDateOnly(const TIMEDATE& t);
bool IsTimeOnly(const TIMEDATE& t);

// Local broken-down time. False when the value cannot be converted.
bool ToLocal(const TIMEDATE& t, LocalParts* out);

// a - b in seconds; mixed kinds (a date-only against a whole value) compare their local dates
// and times as if the missing half were midnight.
double DifferenceSeconds(const TIMEDATE& a, const TIMEDATE& b);
// -1, 0 or 1.
int Compare(const TIMEDATE& a, const TIMEDATE& b);

// Moves t by the given amounts, smaller units first (seconds, minutes, hours, days, months,
// years), each in local time. False when the result is out of range.
bool Adjust(TIMEDATE* t, long years, long months, long days, long hours, long minutes,
            long seconds);

// Parses the inside of a bracketed constant: "M/D/Y", "Y-M-D", "H:M[:S] [AM|PM]", or a date and
// a time separated by blanks. Two-digit years are 1950..2049.
bool ParseTimeText(std::string_view text, TIMEDATE* out);

}  // namespace platform::formula
