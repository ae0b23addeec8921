// @Text: numbers and time-dates to text, with the format codes of the language.
//   Numbers: G general (default), F fixed, S scientific, C currency, "," thousands separators,
//            "%" percent, digits = decimal places (2 when F, S or C give none).
//   Times:   D0 year-month-day (default), D1 as D0 without the year in the current year,
//            D2 month and day, D3 month and year; T0 h:m:s (default), T1 h:m;
//            S0 date only, S1 time only, S2 both, S3 both with "Today"/"Yesterday"/"Tomorrow";
//            Z0 and Z1 show no zone (values are shown in local time), Z2 appends it.
// Dates read month/day/year and times use the 12-hour clock, as in the constants of formula text.
#include <cmath>
#include <cstdio>

#include "platform/base/ascii.h"
#include "platform/formula/formula_functions.h"
#include "platform/formula/formula_text.h"
#include "platform/formula/formula_time.h"
#include "platform/time/timedate.h"

namespace platform::formula {
namespace {

std::string Thousands(const std::string& digits) {
  // digits: an optional '-' then the integer part, then the rest (".xx" or "E+..").
  size_t start = !digits.empty() && digits[0] == '-' ? 1 : 0;
  size_t end = digits.find_first_not_of("0123456789", start);
  if (end == std::string::npos) end = digits.size();
  std::string out = digits.substr(0, start);
  for (size_t i = start; i < end; ++i) {
    out.push_back(digits[i]);
    size_t left = end - i - 1;
    if (left > 0 && left % 3 == 0) out.push_back(',');
  }
  return out + digits.substr(end);
}

std::string FormatNumber(double d, std::string_view fmt) {
  char style = 'G';
  int decimals = -1;
  bool comma = false, percent = false;
  for (char c : fmt) {
    c = AsciiToUpper(c);
    if (c == 'G' || c == 'F' || c == 'S' || c == 'C') {
      style = c;
    } else if (c == ',') {
      comma = true;
    } else if (c == '%') {
      percent = true;
    } else if (c >= '0' && c <= '9') {
      decimals = std::min((decimals < 0 ? 0 : decimals) * 10 + (c - '0'), 15);
    }
  }
  if (!std::isfinite(d)) return NumberToText(d);
  if (percent) d *= 100;
  int places = decimals < 0 ? 2 : decimals;
  char buf[400];
  std::string s;
  switch (style) {
    case 'F':
    case 'C':
      std::snprintf(buf, sizeof buf, "%.*f", places, d);
      s = buf;
      break;
    case 'S':
      std::snprintf(buf, sizeof buf, "%.*E", places, d);
      s = buf;
      break;
    default:
      s = NumberToText(d);
      break;
  }
  if (s == "-0" || s.find_first_not_of("-0.") == std::string::npos) {
    if (!s.empty() && s[0] == '-') s.erase(0, 1);  // no "-0.00"
  }
  if (comma || style == 'C') s = Thousands(s);
  if (style == 'C') s = s[0] == '-' ? "-$" + s.substr(1) : "$" + s;
  if (percent) s += "%";
  return s;
}

std::string Two(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

struct TimeFormat {
  int d = 0, t = 0, z = 0, s = -1;
};

TimeFormat ParseTimeFormat(std::string_view fmt) {
  TimeFormat f;
  for (size_t i = 0; i + 1 < fmt.size(); ++i) {
    char c = AsciiToUpper(fmt[i]);
    char n = fmt[i + 1];
    if (n < '0' || n > '9') continue;
    int v = n - '0';
    if (c == 'D' && v <= 3) f.d = v;
    if (c == 'T' && v <= 1) f.t = v;
    if (c == 'Z' && v <= 2) f.z = v;
    if (c == 'S' && v <= 3) f.s = v;
  }
  return f;
}

std::string FormatTime(const TIMEDATE& t, std::string_view fmt) {
  LocalParts p;
  if (!ToLocal(t, &p)) return {};
  TimeFormat f = ParseTimeFormat(fmt);
  bool show_date = p.has_date && f.s != 1;
  bool show_time = p.has_time && f.s != 0;
  std::string date, time;
  if (show_date) {
    LocalParts now;
    bool have_now = ToLocal(CurrentTimeDate(), &now);
    if (f.s == 3 && have_now) {
      int64_t diff =
          DaysFromCivil(p.year, p.month, p.day) - DaysFromCivil(now.year, now.month, now.day);
      if (diff == 0) date = "Today";
      if (diff == -1) date = "Yesterday";
      if (diff == 1) date = "Tomorrow";
    }
    if (date.empty()) {
      std::string year = std::to_string(p.year);
      if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
      switch (f.d) {
        case 1:
          date = Two(p.month) + "/" + Two(p.day);
          if (!have_now || now.year != p.year) date += "/" + year;
          break;
        case 2:
          date = Two(p.month) + "/" + Two(p.day);
          break;
        case 3:
          date = Two(p.month) + "/" + year;
          break;
        default:
          date = Two(p.month) + "/" + Two(p.day) + "/" + year;
          break;
      }
    }
  }
  if (show_time) {
    int h12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
    time = Two(h12) + ":" + Two(p.minute);
    if (f.t == 0) time.append(":").append(Two(p.second));
    time += p.hour < 12 ? " AM" : " PM";
    if (f.z == 2 && p.has_date) {
      int z = p.zone_minutes;
      char buf[32];
      std::snprintf(buf, sizeof buf, " UTC%c%02d:%02d", z < 0 ? '-' : '+', std::abs(z) / 60,
                    std::abs(z) % 60);
      time += buf;
    }
  }
  if (!date.empty() && !time.empty()) return date + " " + time;
  return date.empty() ? time : date;
}

FormulaValue Text(Evaluator& ev, std::vector<FormulaValue>& a) {
  const FormulaValue& v = a[0];
  if (v.is_text()) return v;  // text ignores the format
  std::string fmt;
  if (a.size() > 1) {
    if (!a[1].is_text()) return TypeError();
    fmt = a[1].text[0];
  }
  if (!ev.Charge(v.size())) return FormulaValue();
  std::vector<std::string> out;
  if (v.is_number()) {
    for (double d : v.number) out.push_back(FormatNumber(d, fmt));
  } else {
    for (const TIMEDATE& t : v.time) out.push_back(FormatTime(t, fmt));
  }
  return FormulaValue::TextList(std::move(out));
}

constexpr FunctionDef kDefs[] = {
    {"TEXT", 1, 2, 0, Text},
};

}  // namespace

std::span<const FunctionDef> FormatFunctions() {
  return kDefs;
}

}  // namespace platform::formula
