#include "platform/formula/formula_value.h"

#include <cstring>

#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

namespace platform {

FormulaValue FormulaValue::Text(std::string s) {
  FormulaValue v;
  v.text[0] = std::move(s);
  return v;
}

FormulaValue FormulaValue::TextList(std::vector<std::string> list) {
  FormulaValue v;
  if (!list.empty()) v.text = std::move(list);
  return v;
}

FormulaValue FormulaValue::Number(double n) {
  FormulaValue v;
  v.type = FormulaType::kNumber;
  v.text.clear();
  v.number.push_back(n);
  return v;
}

FormulaValue FormulaValue::NumberList(std::vector<double> list) {
  FormulaValue v;
  v.type = FormulaType::kNumber;
  v.text.clear();
  v.number = std::move(list);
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

void PutWord(std::vector<BYTE>* out, WORD w) {
  out->push_back(static_cast<BYTE>(w & 0xFF));
  out->push_back(static_cast<BYTE>(w >> 8));
}

void PutDword(std::vector<BYTE>* out, DWORD d) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<BYTE>((d >> (8 * i)) & 0xFF));
}

void PutDouble(std::vector<BYTE>* out, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<BYTE>((bits >> (8 * i)) & 0xFF));
}

// Reads little-endian fields from a span and remembers when it ran short.
class Reader {
 public:
  explicit Reader(std::span<const BYTE> data) : data_(data) {}
  bool ok() const { return ok_; }
  size_t left() const { return data_.size() - pos_; }
  WORD Word() {
    if (!Need(2)) return 0;
    WORD w = static_cast<WORD>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return w;
  }
  DWORD Dword() {
    if (!Need(4)) return 0;
    DWORD d = 0;
    for (int i = 3; i >= 0; --i) d = (d << 8) | data_[pos_ + i];
    pos_ += 4;
    return d;
  }
  double Double() {
    if (!Need(8)) return 0;
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | data_[pos_ + i];
    pos_ += 8;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  std::string_view Bytes(size_t n) {
    if (!Need(n)) return {};
    std::string_view s(reinterpret_cast<const char*>(data_.data()) + pos_, n);
    pos_ += n;
    return s;
  }

 private:
  bool Need(size_t n) {
    if (!ok_ || left() < n) {
      ok_ = false;
      return false;
    }
    return true;
  }
  std::span<const BYTE> data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Text items keep a line break as one NUL; formulas work with "\n".
std::string ToStoredText(std::string_view utf8) {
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
    if (c == '\0') c = '\n';
  }
  return s;
}

TIMEDATE ReadTime(Reader& r) {
  TIMEDATE t;
  t.Innards[0] = r.Dword();
  t.Innards[1] = r.Dword();
  return t;
}

void PutTime(std::vector<BYTE>* out, const TIMEDATE& t) {
  PutDword(out, t.Innards[0]);
  PutDword(out, t.Innards[1]);
}

}  // namespace

STATUS EncodeFormulaValue(const FormulaValue& value, bool single_as_scalar,
                          std::vector<BYTE>* out) {
  out->clear();
  if (value.is_error()) return ERR_ITEM_TYPE;
  if (value.size() > 0xFFFF) return ERR_ITEM_TOO_LARGE;
  bool scalar = single_as_scalar && value.size() == 1;
  switch (value.type) {
    case FormulaType::kText: {
      if (scalar) {
        PutWord(out, TYPE_TEXT);
        std::string s = ToStoredText(value.text[0]);
        out->insert(out->end(), s.begin(), s.end());
        return NOERROR;
      }
      std::vector<std::string> stored;
      stored.reserve(value.text.size());
      for (const std::string& t : value.text) {
        stored.push_back(ToStoredText(t));
        if (stored.back().size() > 0xFFFF) return ERR_ITEM_TOO_LARGE;
      }
      PutWord(out, TYPE_TEXT_LIST);
      PutWord(out, static_cast<WORD>(stored.size()));
      for (const std::string& s : stored) PutWord(out, static_cast<WORD>(s.size()));
      for (const std::string& s : stored) out->insert(out->end(), s.begin(), s.end());
      return NOERROR;
    }
    case FormulaType::kNumber:
      if (scalar) {
        PutWord(out, TYPE_NUMBER);
        PutDouble(out, value.number[0]);
        return NOERROR;
      }
      PutWord(out, TYPE_NUMBER_RANGE);
      PutWord(out, static_cast<WORD>(value.number.size()));
      PutWord(out, 0);
      for (double d : value.number) PutDouble(out, d);
      return NOERROR;
    case FormulaType::kTime:
      if (scalar) {
        PutWord(out, TYPE_TIME);
        PutTime(out, value.time[0]);
        return NOERROR;
      }
      PutWord(out, TYPE_TIME_RANGE);
      PutWord(out, static_cast<WORD>(value.time.size()));
      PutWord(out, 0);
      for (const TIMEDATE& t : value.time) PutTime(out, t);
      return NOERROR;
    case FormulaType::kError:
      break;
  }
  return ERR_ITEM_TYPE;
}

STATUS DecodeFormulaValue(std::span<const BYTE> item_value, FormulaValue* out) {
  Reader r(item_value);
  WORD type = r.Word();
  if (!r.ok()) return ERR_BAD_VALUE;
  switch (type) {
    case TYPE_TEXT:
      *out = FormulaValue::Text(FromStoredText(r.Bytes(r.left())));
      return NOERROR;
    case TYPE_TEXT_LIST: {
      WORD n = r.Word();
      std::vector<WORD> lengths(n);
      for (WORD& len : lengths) len = r.Word();
      std::vector<std::string> list;
      list.reserve(n);
      for (WORD len : lengths) list.push_back(FromStoredText(r.Bytes(len)));
      if (!r.ok()) return ERR_BAD_VALUE;
      *out = FormulaValue::TextList(std::move(list));
      return NOERROR;
    }
    case TYPE_NUMBER: {
      double d = r.Double();
      if (!r.ok()) return ERR_BAD_VALUE;
      *out = FormulaValue::Number(d);
      return NOERROR;
    }
    case TYPE_NUMBER_RANGE: {
      WORD n = r.Word();
      WORD pairs = r.Word();
      std::vector<double> list;
      for (size_t i = 0; i < n + 2u * pairs && r.ok(); ++i) list.push_back(r.Double());
      if (!r.ok()) return ERR_BAD_VALUE;
      if (list.empty()) {
        *out = FormulaValue::Text("");
        return NOERROR;
      }
      *out = FormulaValue::NumberList(std::move(list));
      return NOERROR;
    }
    case TYPE_TIME: {
      TIMEDATE t = ReadTime(r);
      if (!r.ok()) return ERR_BAD_VALUE;
      *out = FormulaValue::Time(t);
      return NOERROR;
    }
    case TYPE_TIME_RANGE: {
      WORD n = r.Word();
      WORD pairs = r.Word();
      std::vector<TIMEDATE> list;
      for (size_t i = 0; i < n + 2u * pairs && r.ok(); ++i) list.push_back(ReadTime(r));
      if (!r.ok()) return ERR_BAD_VALUE;
      if (list.empty()) {
        *out = FormulaValue::Text("");
        return NOERROR;
      }
      *out = FormulaValue::TimeList(std::move(list));
      return NOERROR;
    }
    default:
      *out = FormulaValue::Text("");
      return NOERROR;
  }
}

}  // namespace platform
