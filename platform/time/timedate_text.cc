// TIMEDATE <-> text. The parser is a small hand-written scanner over the forms listed in
// timedate.h: every number has a digit limit, so no input can overflow it, and text longer than
// any valid form is refused before scanning.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/base/status.h"
#include "platform/time/civil.h"
#include "platform/time/timedate.h"

namespace platform {

using namespace time_internal;

namespace {

// Longer than "2026-12-12T13:43:03.123456789+01:00" with blanks to spare.
constexpr size_t kMaxTextLength = 64;

// Formats the local wall time of td. A value with both date and time gives "YYYY-MM-DD hh:mm:ss",
// a date alone gives "YYYY-MM-DD", and anything else gives the time alone. A null value gives an
// empty string with NOERROR, and hundredths are never written.
STATUS Format(const TIMEDATE& td, std::string* out) {
  out->clear();
  if (TimeDateIsNull(td)) return NOERROR;
  TIME t;
  t.GM = td;
  // The GM moment becomes local fields before any formatting, so a failing conversion returns its
  // status with *out left empty.
  if (STATUS s = TimeGMToLocal(&t); s != NOERROR) return s;
  char buf[48];
  int n = 0;
  if (TimeDateHasDate(td) && TimeDateHasTime(td)) {
    n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                      t.hour, t.minute, t.second);
  } else if (TimeDateHasDate(td)) {
    n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  } else {
    n = std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  }
  // snprintf returns a negative count on error; that case stores an empty string rather than
  // passing a huge size to assign.
  out->assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return NOERROR;
}

// A cursor over the text being parsed.
class Scanner {
 public:
  // The scanner only views the text, so the string must outlive it.
  explicit Scanner(std::string_view text) : s_(text) {}

  bool AtEnd() const { return pos_ >= s_.size(); }
  // Looking past the end yields '\0', so callers can peek ahead without their own bounds checks.
  char Peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  size_t Pos() const { return pos_; }
  void Reset(size_t pos) { pos_ = pos; }

  bool Take(char c) {
    if (Peek() != c || AtEnd()) return false;
    ++pos_;
    return true;
  }
  // c must be given in lower case, because only the input character is folded: TakeNoCase('t')
  // accepts "T" or "t".
  bool TakeNoCase(char c) {
    if (AtEnd() || std::tolower(static_cast<unsigned char>(Peek())) != c) return false;
    ++pos_;
    return true;
  }
  // Returns how many spaces and tabs it skipped, so a caller can require at least one blank as a
  // separator.
  size_t SkipBlanks() {
    size_t n = 0;
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t')) ++pos_, ++n;
    return n;
  }
  // Between min and max decimal digits; *digits (optional) receives how many were read.
  bool Number(int min, int max, int* value, int* digits = nullptr) {
    int n = 0, v = 0;
    // Stops after max digits even if more follow, so a 4-digit limit keeps the value at 9999 or
    // below. Callers then test NextIsDigit to reject overlong numbers. On failure, pos_ stays past
    // the digits already read.
    while (n < max && std::isdigit(static_cast<unsigned char>(Peek())) && !AtEnd()) {
      v = v * 10 + (Peek() - '0');
      ++pos_, ++n;
    }
    if (n < min) return false;
    *value = v;
    if (digits != nullptr) *digits = n;
    return true;
  }
  bool NextIsDigit() const { return !AtEnd() && std::isdigit(static_cast<unsigned char>(Peek())); }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

struct Parsed {
  bool has_date = false, has_time = false, has_offset = false;
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, hundredth = 0;
  int offset_minutes = 0;  // east of UTC
};

// "2026-12-12" or "12/12/2026", "6/30/97". *range is set for a year outside 1..9999.
bool ParseDate(Scanner* sc, Parsed* p) {
  const size_t start = sc->Pos();
  int a = 0, digits = 0;
  // Exactly four digits followed by '-' start an ISO year-month-day. One or two digits followed by
  // '/' start month/day/year. For "2026-12-12", a is 2026 with 4 digits.
  if (!sc->Number(1, 4, &a, &digits)) return false;
  if (digits == 4 && sc->Take('-')) {
    p->year = a;
    return sc->Number(1, 2, &p->month) && sc->Take('-') && sc->Number(1, 2, &p->day) &&
           !sc->NextIsDigit();
  }
  if (digits <= 2 && sc->Take('/')) {
    int year_digits = 0;
    p->month = a;
    if (!sc->Number(1, 2, &p->day) || !sc->Take('/') || !sc->Number(2, 4, &p->year, &year_digits) ||
        year_digits == 3 || sc->NextIsDigit()) {
      return false;
    }
    // Two-digit years pivot at 50: "6/30/97" gives 1997 and "1/2/49" gives 2049. Three-digit years
    // were refused above. Month and day ranges are checked by the caller.
    if (year_digits == 2) p->year += p->year < 50 ? 2000 : 1900;
    return true;
  }
  // Rewinding lets the caller read the same text as a time: "17:30" reads 17, then finds neither
  // '-' nor '/'.
  sc->Reset(start);
  return false;
}

// "17:30", "17:30:15", "17:30:15.25", "5:30 PM", "5 pm".
bool ParseTime(Scanner* sc, Parsed* p) {
  // The hour is range-checked here only when an AM/PM marker follows; other values above 23 are
  // refused by the caller.
  if (!sc->Number(1, 2, &p->hour)) return false;
  bool has_minutes = false;
  if (sc->Take(':')) {
    has_minutes = true;
    if (!sc->Number(2, 2, &p->minute)) return false;
    if (sc->Take(':')) {
      if (!sc->Number(2, 2, &p->second)) return false;
      if (sc->Take('.') || sc->Take(',')) {
        int frac = 0, digits = 0;
        if (!sc->Number(1, 2, &frac, &digits)) return false;
        // A single fraction digit means tenths: ".5" gives 50 hundredths and ".25" gives 25.
        p->hundredth = digits == 1 ? frac * 10 : frac;
        while (sc->NextIsDigit()) sc->Take(sc->Peek());  // finer than hundredths: cut
      }
    }
  }
  // Refuses a field that runs on past two digits, such as "17:305".
  if (sc->NextIsDigit()) return false;
  // The position before the blanks is kept so that, when no marker follows, the blanks are given
  // back for the offset or trailing-blank checks.
  const size_t before_marker = sc->Pos();
  sc->SkipBlanks();
  const bool am = sc->TakeNoCase('a'), pm = !am && sc->TakeNoCase('p');
  if (am || pm) {
    // The marker must be a whole word: "5 p" and "5 pmx" fail.
    if (!sc->TakeNoCase('m') || std::isalpha(static_cast<unsigned char>(sc->Peek()))) return false;
    if (p->hour < 1 || p->hour > 12) return false;
    // 12 AM maps to 0 (12%12+0) and 12 PM to 12 (12%12+12); 5 PM maps to 17.
    p->hour = p->hour % 12 + (pm ? 12 : 0);
    return true;
  }
  sc->Reset(before_marker);
  // Without a marker, a bare hour is not a time: "5" fails, while "5 pm" and "5:00" pass.
  return has_minutes;
}

// "Z", "+01:00", "-0500", "+01".
bool ParseOffset(Scanner* sc, Parsed* p) {
  if (sc->TakeNoCase('z')) {
    p->has_offset = true;
    return true;
  }
  const bool plus = sc->Take('+');
  if (!plus && !sc->Take('-')) return false;
  int hours = 0, minutes = 0;
  // Offset hours take exactly two digits. Minutes are optional, with or without a colon: "+0530"
  // and "+05:30" both give 330, and "-05" gives -300.
  if (!sc->Number(2, 2, &hours)) return false;
  const bool colon = sc->Take(':');
  if (colon || sc->NextIsDigit()) {
    if (!sc->Number(2, 2, &minutes)) return false;
  }
  if (hours > 23 || minutes > 59) return false;
  p->has_offset = true;
  p->offset_minutes = (plus ? 1 : -1) * (hours * 60 + minutes);
  return true;
}

// Accepts either a date, optionally followed by 'T' or blanks, a time and an offset, or a time
// alone. Blanks may surround the text; anything else left over fails.
bool ParseText(std::string_view text, Parsed* p) {
  Scanner sc(text);
  sc.SkipBlanks();
  const size_t start = sc.Pos();
  if (ParseDate(&sc, p)) {
    p->has_date = true;
    const size_t after_date = sc.Pos();
    const bool t_separator = sc.TakeNoCase('t');
    // Blanks after a date that are not followed by a time are given back, so "2026-12-12 " parses
    // as a date only. A 'T', in contrast, demands a time.
    if (t_separator || sc.SkipBlanks() > 0) {
      if (ParseTime(&sc, p)) {
        p->has_time = true;
        sc.SkipBlanks();
        // Only a date-and-time reads an offset; a time without a date never does, so "17:30Z"
        // fails.
        if (!sc.AtEnd() && !ParseOffset(&sc, p)) return false;
      } else if (t_separator) {
        return false;
      } else {
        sc.Reset(after_date);
      }
    }
  } else {
    // ParseDate can advance before failing on the ISO form, hence the rewind to start.
    sc.Reset(start);
    if (!ParseTime(&sc, p)) return false;
    p->has_time = true;
  }
  sc.SkipBlanks();
  return sc.AtEnd();
}

}  // namespace

std::string TimeDateToText(const TIMEDATE& td) {
  std::string out;
  // A formatting failure yields an empty string, the same result as a null value.
  if (Format(td, &out) != NOERROR) out.clear();
  return out;
}

// Copies at most size-1 characters plus a NUL into buf, and *len gets the copied length. A cut
// copy keeps its partial text and returns ERR_BUFFER_TOO_SMALL: "2026-12-12" into size 8 copies 7
// characters.
STATUS ConvertTIMEDATEToText(const TIMEDATE* td, char* buf, WORD size, WORD* len) {
  if (len != nullptr) *len = 0;
  if (td == nullptr || (buf == nullptr && size > 0)) return ERR_INVALID_ARGUMENT;
  // With size 0 there is no room even for the NUL, so the call fails before touching buf.
  if (size == 0) return ERR_BUFFER_TOO_SMALL;
  buf[0] = '\0';
  std::string text;
  if (STATUS s = Format(*td, &text); s != NOERROR) return s;
  const size_t n = text.size() < size ? text.size() : size - 1u;
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
  if (len != nullptr) *len = static_cast<WORD>(n);
  return n < text.size() ? STATUS{ERR_BUFFER_TOO_SMALL} : NOERROR;
}

STATUS ConvertTextToTIMEDATE(std::string_view text, TIMEDATE* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  if (text.size() > kMaxTextLength) return ERR_TIME_PARSE;
  Parsed p;
  if (!ParseText(text, &p)) return ERR_TIME_PARSE;
  if (p.has_date) {
    // A year out of range is ERR_TIME_RANGE, while other bad fields are ERR_TIME_PARSE. The day is
    // checked against the length of that month in that year.
    if (p.year < 1 || p.year > 9999) return ERR_TIME_RANGE;
    if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > DaysInMonth(p.year, p.month)) {
      return ERR_TIME_PARSE;
    }
  }
  if (p.has_time && (p.hour > 23 || p.minute > 59 || p.second > 59)) return ERR_TIME_PARSE;

  TIMEDATE td;
  // A date alone or a time alone becomes a TIMEDATE holding only that part.
  if (!p.has_time) return TimeDateFromDate(p.year, p.month, p.day, out);
  if (!p.has_date) return TimeDateFromTime(p.hour, p.minute, p.second, p.hundredth, out);
  if (p.has_offset) {
    // An explicit offset skips the zone rules: the civil fields count as seconds and the offset is
    // subtracted. Ticks are hundredths, so "2026-12-12T13:43:03+01:00" lands at 12:43:03 UTC.
    const int64_t seconds = DaysFromCivil(p.year, p.month, p.day) * kSecondsPerDay + p.hour * 3600 +
                            p.minute * 60 + p.second - p.offset_minutes * 60;
    if (STATUS s = MomentFromTicks(seconds * 100 + p.hundredth, &td); s != NOERROR) return s;
  } else {
    // Without an offset, the fields are local wall time and are converted through the zone rules.
    TIME t;
    t.year = p.year;
    t.month = p.month;
    t.day = p.day;
    t.hour = p.hour;
    t.minute = p.minute;
    t.second = p.second;
    t.hundredth = p.hundredth;
    t.dst = -1;  // an ambiguous wall time takes the earlier moment
    if (STATUS s = TimeLocalToGM(&t); s != NOERROR) return s;
    td = t.GM;
  }
  *out = td;
  return NOERROR;
}

}  // namespace platform
