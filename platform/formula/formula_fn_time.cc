// Time-date functions: @Now, @Today (and @Yesterday, @Tomorrow), @Date, the component functions
// (@Year ... @Second, @Weekday), @Adjust and @TextToTime.
#include <cmath>

#include "platform/formula/formula_functions.h"
#include "platform/formula/formula_time.h"
#include "platform/time/timedate.h"

namespace platform::formula {
namespace {

// Builds today's date from the local calendar fields of the current time, so the value carries a
// date and no time of day, then shifts it by whole days through Adjust; days of 0 skips the shift.
// A failed local conversion gives an error value, not a blank.
FormulaValue TodayPlus(long days) {
  LocalParts p;
  if (!ToLocal(CurrentTimeDate(), &p))
    return FormulaValue::Error("The current time is not available");
  TIMEDATE t = MakeDateOnly(p.year, p.month, p.day);
  if (days != 0) Adjust(&t, 0, 0, days, 0, 0, 0);
  return FormulaValue::Time(t);
}

// Returns the full current time-date; keyword arguments the table lets through are not read here.
FormulaValue Now(Evaluator&, std::vector<FormulaValue>&) {
  return FormulaValue::Time(CurrentTimeDate());
}
FormulaValue Today(Evaluator&, std::vector<FormulaValue>&) {
  return TodayPlus(0);
}
FormulaValue Yesterday(Evaluator&, std::vector<FormulaValue>&) {
  return TodayPlus(-1);
}
FormulaValue Tomorrow(Evaluator&, std::vector<FormulaValue>&) {
  return TodayPlus(1);
}

// @Date(time) keeps the date; @Date(y; m; d) makes a date; @Date(y; m; d; h; mi; s) a whole
// value. Fields that make no date give "" (a blank date).
FormulaValue Date(Evaluator&, std::vector<FormulaValue>& a) {
  // With one argument each element is cut down to its local date; any element without a date part,
  // such as a time of day, turns the whole result into "" instead of a shorter list.
  if (a.size() == 1) {
    if (!a[0].is_time()) return TypeError();
    std::vector<TIMEDATE> out;
    for (const TIMEDATE& t : a[0].time) {
      LocalParts p;
      if (!ToLocal(t, &p) || !p.has_date) return FormulaValue::Text("");
      out.push_back(MakeDateOnly(p.year, p.month, p.day));
    }
    return FormulaValue::TimeList(std::move(out));
  }
  // The table admits 1 to 6 arguments, so counts 2, 4 and 5 are stopped here.
  if (a.size() != 3 && a.size() != 6) return FormulaValue::Error("@Date takes 1, 3 or 6 arguments");
  long f[6] = {0, 0, 0, 0, 0, 0};
  for (size_t k = 0; k < a.size(); ++k) {
    double d;
    if (!FirstNumber(a[k], &d)) return TypeError();
    // Fields beyond a million give a blank date before rounding, which keeps the later casts to
    // int in range; lround rounds halves away from zero, so 6.5 becomes 7.
    if (std::fabs(d) > 1e6) return FormulaValue::Text("");
    f[k] = std::lround(d);
  }
  int y = static_cast<int>(f[0]), m = static_cast<int>(f[1]), d = static_cast<int>(f[2]);
  // Impossible fields such as 1997, 2, 30 give "" here.
  if (!ValidDate(y, m, d)) return FormulaValue::Text("");
  if (a.size() == 3) return FormulaValue::Time(MakeDateOnly(y, m, d));
  TIMEDATE t;
  // The six fields are read as local wall-clock time; a combination MakeLocal cannot place also
  // gives "".
  if (!MakeLocal(y, m, d, static_cast<int>(f[3]), static_cast<int>(f[4]), static_cast<int>(f[5]),
                 &t)) {
    return FormulaValue::Text("");
  }
  return FormulaValue::Time(t);
}

enum class Part { kYear, kMonth, kDay, kWeekday, kHour, kMinute, kSecond };

// A component of each time; -1 where the value lacks it (the year of a time of day).
FormulaValue Component(std::vector<FormulaValue>& a, Part part) {
  // Each element yields one number, so the result keeps the input's length: -1 where local
  // conversion fails or the asked part is absent, e.g. @Year([17:30]) and @Hour([6/30/1997]) are
  // both -1.
  if (!a[0].is_time()) return TypeError();
  std::vector<double> out;
  for (const TIMEDATE& t : a[0].time) {
    LocalParts p;
    if (!ToLocal(t, &p)) {
      out.push_back(-1);
      continue;
    }
    bool date_part =
        part == Part::kYear || part == Part::kMonth || part == Part::kDay || part == Part::kWeekday;
    if (date_part ? !p.has_date : !p.has_time) {
      out.push_back(-1);
      continue;
    }
    switch (part) {
      case Part::kYear:
        out.push_back(p.year);
        break;
      case Part::kMonth:
        out.push_back(p.month);
        break;
      case Part::kDay:
        out.push_back(p.day);
        break;
      case Part::kWeekday:
        out.push_back(p.weekday);
        break;
      case Part::kHour:
        out.push_back(p.hour);
        break;
      case Part::kMinute:
        out.push_back(p.minute);
        break;
      case Part::kSecond:
        out.push_back(p.second);
        break;
    }
  }
  return FormulaValue::NumberList(std::move(out));
}

FormulaValue Year(Evaluator&, std::vector<FormulaValue>& a) {
  return Component(a, Part::kYear);
}
FormulaValue Month(Evaluator&, std::vector<FormulaValue>& a) {
  return Component(a, Part::kMonth);
}
FormulaValue Day(Evaluator&, std::vector<FormulaValue>& a) {
  return Component(a, Part::kDay);
}
FormulaValue Weekday(Evaluator&, std::vector<FormulaValue>& a) {
  return Component(a, Part::kWeekday);
}
FormulaValue Hour(Evaluator&, std::vector<FormulaValue>& a) {
  return Component(a, Part::kHour);
}
FormulaValue Minute(Evaluator&, std::vector<FormulaValue>& a) {
  return Component(a, Part::kMinute);
}
FormulaValue Second(Evaluator&, std::vector<FormulaValue>& a) {
  return Component(a, Part::kSecond);
}

// @Adjust(time; years; months; days; hours; minutes; seconds [; [INLOCALTIME]]): calendar units
// always move in local time here, so the keyword changes nothing.
FormulaValue AdjustFn(Evaluator&, std::vector<FormulaValue>& a) {
  // Arguments two to seven must be numbers; an eighth, the keyword, is never read. Each is capped
  // at 1e9 in size before lround converts it to long.
  if (!a[0].is_time()) return TypeError();
  long f[6];
  for (int k = 0; k < 6; ++k) {
    double d;
    if (!FirstNumber(a[k + 1], &d)) return TypeError();
    if (std::fabs(d) > 1e9) return FormulaValue::Error("Time or date is out of range");
    f[k] = std::lround(d);
  }
  std::vector<TIMEDATE> out;
  // Each element is adjusted on its own copy; the first one Adjust rejects turns the whole result
  // into an error.
  for (TIMEDATE t : a[0].time) {
    if (!Adjust(&t, f[0], f[1], f[2], f[3], f[4], f[5]))
      return FormulaValue::Error("Time or date is out of range");
    out.push_back(t);
  }
  return FormulaValue::TimeList(std::move(out));
}

FormulaValue TextToTime(Evaluator&, std::vector<FormulaValue>& a) {
  // A time argument passes through unchanged. Each text is tried with ParseTimeText, then
  // ConvertTextToTIMEDATE; if both reject any element the whole result is "".
  if (a[0].is_time()) return a[0];
  if (!a[0].is_text()) return TypeError();
  std::vector<TIMEDATE> out;
  for (const std::string& s : a[0].text) {
    TIMEDATE t;
    if (!ParseTimeText(s, &t) && ConvertTextToTIMEDATE(s, &t) != NOERROR)
      return FormulaValue::Text("");
    out.push_back(t);
  }
  return FormulaValue::TimeList(std::move(out));
}

// Keywords @Now and @Adjust accept in brackets; neither function here checks which one was given.
constexpr std::string_view kNowKeywords[] = {"SERVERTIME", "LOCALTIME"};
constexpr std::string_view kAdjustKeywords[] = {"INLOCALTIME", "INGMT"};

// The two counts after each name bound the argument list: Date handles 1, 3 or 6 within 1..6, and
// AdjustFn reads up to a[6] within 7..8.
constexpr FunctionDef kDefs[] = {
    {"NOW", 0, 2, 0, Now, nullptr, kNowKeywords},
    {"TODAY", 0, 0, 0, Today},
    {"YESTERDAY", 0, 0, 0, Yesterday},
    {"TOMORROW", 0, 0, 0, Tomorrow},
    {"DATE", 1, 6, 0, Date},
    {"YEAR", 1, 1, 0, Year},
    {"MONTH", 1, 1, 0, Month},
    {"DAY", 1, 1, 0, Day},
    {"WEEKDAY", 1, 1, 0, Weekday},
    {"HOUR", 1, 1, 0, Hour},
    {"MINUTE", 1, 1, 0, Minute},
    {"SECOND", 1, 1, 0, Second},
    {"ADJUST", 7, 8, 0, AdjustFn, nullptr, kAdjustKeywords},
    {"TEXTTOTIME", 1, 1, 0, TextToTime},
};

}  // namespace

std::span<const FunctionDef> TimeFunctions() {
  return kDefs;
}

}  // namespace platform::formula
