/*
 * Builds FormulaValue lists through factories that keep each value non-empty and filled only in
 * the field its type selects, and converts values to and from stored item values.
 * EncodeFormulaValue converts each text to LMBCS with line breaks as NUL and writes either a
 * scalar or a list or range layout. DecodeFormulaValue splits off the type word, reads the data
 * back and turns range pairs into their two end points. ODS size errors become item errors through
 * FromOds, and unreadable types decode as "".
 */
#include "platform/formula/formula_value.h"

#include "platform/ods/values.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

namespace platform {

FormulaValue FormulaValue::Text(std::string s) {
  FormulaValue v;
  // The default constructor already holds one empty string, so slot 0 is overwritten rather than
  // appended to.
  v.text[0] = std::move(s);
  return v;
}

FormulaValue FormulaValue::TextList(std::vector<std::string> list) {
  FormulaValue v;
  // An empty list keeps the default single "", so TextList({}) yields the null value.
  if (!list.empty()) v.text = std::move(list);
  return v;
}

FormulaValue FormulaValue::Number(double n) {
  FormulaValue v;
  v.type = FormulaType::kNumber;
  // Drops the default "" element so that only the number vector holds data.
  v.text.clear();
  v.number.push_back(n);
  return v;
}

FormulaValue FormulaValue::NumberList(std::vector<double> list) {
  FormulaValue v;
  v.type = FormulaType::kNumber;
  v.text.clear();
  v.number = std::move(list);
  // An empty list becomes the single number 0 rather than an empty value.
  if (v.number.empty()) v.number.push_back(0);
  return v;
}

FormulaValue FormulaValue::Time(const TIMEDATE& t) {
  FormulaValue v;
  v.type = FormulaType::kTime;
  v.text.clear();
  v.time.push_back(t);
  return v;
}

FormulaValue FormulaValue::TimeList(std::vector<TIMEDATE> list) {
  FormulaValue v;
  v.type = FormulaType::kTime;
  v.text.clear();
  v.time = std::move(list);
  // Likewise an empty list becomes one zero TIMEDATE.
  if (v.time.empty()) v.time.push_back(TIMEDATE{});
  return v;
}

FormulaValue FormulaValue::Error(std::string message) {
  FormulaValue v;
  v.type = FormulaType::kError;
  v.text.clear();
  v.error = std::move(message);
  return v;
}

FormulaValue FormulaValue::Unavailable() {
  FormulaValue v;
  // The type stays kText with its one "" element.
  v.unavailable = true;
  return v;
}

size_t FormulaValue::size() const {
  switch (type) {
    case FormulaType::kText:
      return text.size();
    case FormulaType::kNumber:
      return number.size();
    case FormulaType::kTime:
      return time.size();
    case FormulaType::kError:
      return 1;
  }
  // Reached only when type holds a value outside the four enumerators.
  return 1;
}

size_t FormulaValue::text_bytes() const {
  size_t n = 0;
  if (type == FormulaType::kText) {
    for (const std::string& s : text) n += s.size();
  } else if (type == FormulaType::kError) {
    n = error.size();
  }
  return n;
}

namespace {

// Text items keep a line break as one NUL; formulas work with "\n".
std::string ToStoredText(std::string_view utf8) {
  // A "\r\n" pair is consumed as one NUL and a lone "\n" also becomes NUL, while a lone "\r" is
  // kept: "a\r\nb\nc" becomes "a\0b\0c" before the LMBCS conversion.
  std::string s;
  s.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') {
      s.push_back('\0');
      ++i;
    } else if (utf8[i] == '\n') {
      s.push_back('\0');
    } else {
      s.push_back(utf8[i]);
    }
  }
  return Utf8ToLmbcs(s);
}

std::string FromStoredText(std::string_view lmbcs) {
  std::string s = LmbcsToUtf8(lmbcs);
  for (char& c : s) {
    // Every NUL comes back as "\n", so a text stored from "\r\n" reads back as "\n".
    if (c == '\0') c = '\n';
  }
  return s;
}

STATUS FromOds(STATUS st) {
  if (st == ERR_ODS_TOO_LARGE) return ERR_ITEM_TOO_LARGE;
  if (st == ERR_ODS_SHORT) return ERR_BAD_VALUE;
  return st;
}

}  // namespace

STATUS EncodeFormulaValue(const FormulaValue& value, bool single_as_scalar,
                          std::vector<BYTE>* out) {
  out->clear();
  if (value.is_error()) return ERR_ITEM_TYPE;
  // size() counts elements, not bytes, and the check runs before anything is written to out.
  if (value.size() > 0xFFFF) return ERR_ITEM_TOO_LARGE;
  // Scalar form needs both the request and exactly one element.
  bool scalar = single_as_scalar && value.size() == 1;
  OdsWriter w(out);
  switch (value.type) {
    case FormulaType::kText: {
      if (scalar) {
        w.U16(TYPE_TEXT);
        w.Text(ToStoredText(value.text[0]));
        return NOERROR;
      }
      std::vector<std::string> stored;
      stored.reserve(value.text.size());
      // The converted texts are held in `stored` so that the views passed to AppendTextList stay
      // valid for the whole call.
      for (const std::string& t : value.text) stored.push_back(ToStoredText(t));
      std::vector<std::string_view> views(stored.begin(), stored.end());
      return FromOds(AppendTextList(views, true, out));
    }
    case FormulaType::kNumber:
      if (scalar) {
        w.U16(TYPE_NUMBER);
        AppendNumber(value.number[0], out);
        return NOERROR;
      }
      w.U16(TYPE_NUMBER_RANGE);
      // The range is written with its values only and no pairs.
      return FromOds(AppendNumberRange(NumberRange{value.number, {}}, out));
    case FormulaType::kTime:
      if (scalar) {
        w.U16(TYPE_TIME);
        AppendTimeDate(value.time[0], out);
        return NOERROR;
      }
      w.U16(TYPE_TIME_RANGE);
      return FromOds(AppendTimeRange(TimeRange{value.time, {}}, out));
    case FormulaType::kError:
      break;
  }
  return ERR_ITEM_TYPE;
}

STATUS DecodeFormulaValue(std::span<const BYTE> item_value, FormulaValue* out) {
  WORD type = 0;
  std::span<const BYTE> data;
  // An item too short to split is refused here, before the type is looked at.
  if (ItemValueSplit(item_value, &type, &data) != NOERROR) return ERR_BAD_VALUE;
  switch (type) {
    case TYPE_TEXT:
      *out = FormulaValue::Text(FromStoredText(
          std::string_view(reinterpret_cast<const char*>(data.data()), data.size())));
      return NOERROR;
    case TYPE_TEXT_LIST: {
      std::vector<std::string_view> views;
      // Unlike the other cases, the text list reader is given the whole item value, type word
      // included.
      STATUS st = ReadTextList(item_value, true, &views);
      if (st != NOERROR) return FromOds(st);
      std::vector<std::string> list;
      list.reserve(views.size());
      for (std::string_view v : views) list.push_back(FromStoredText(v));
      *out = FormulaValue::TextList(std::move(list));
      return NOERROR;
    }
    case TYPE_NUMBER: {
      NUMBER d = 0;
      if (ReadNumber(data, &d) != NOERROR) return ERR_BAD_VALUE;
      *out = FormulaValue::Number(d);
      return NOERROR;
    }
    case TYPE_NUMBER_RANGE: {
      NumberRange r;
      STATUS st = ReadNumberRange(data, &r);
      if (st != NOERROR) return FromOds(st);
      // Pairs are appended after the plain values, lower then upper: values {1} with pair (2,3)
      // become {1,2,3}.
      for (const NUMBER_PAIR& p : r.pairs) {
        r.values.push_back(p.Lower);
        r.values.push_back(p.Upper);
      }
      *out =
          r.values.empty() ? FormulaValue::Text("") : FormulaValue::NumberList(std::move(r.values));
      return NOERROR;
    }
    case TYPE_TIME: {
      TIMEDATE t;
      if (ReadTimeDate(data, &t) != NOERROR) return ERR_BAD_VALUE;
      *out = FormulaValue::Time(t);
      return NOERROR;
    }
    case TYPE_TIME_RANGE: {
      TimeRange r;
      STATUS st = ReadTimeRange(data, &r);
      if (st != NOERROR) return FromOds(st);
      for (const TIMEDATE_PAIR& p : r.pairs) {
        r.values.push_back(p.Lower);
        r.values.push_back(p.Upper);
      }
      *out =
          r.values.empty() ? FormulaValue::Text("") : FormulaValue::TimeList(std::move(r.values));
      return NOERROR;
    }
    default:
      *out = FormulaValue::Text("");
      return NOERROR;
  }
}

}  // namespace platform
