#include "emailmime/quoted_printable.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/base/ascii.h"

namespace emailmime {

using platform::HexDigitValue;
using platform::IsAsciiBlank;

// ---------------------------------------------------------------- encoder

// A line needs room for an escape (3) and the soft break's "=" (1).
QpEncoder::QpEncoder(Mode mode, size_t max_line)
    : mode_(mode), max_line_(std::max<size_t>(max_line, 4)) {}

// Breaks the line first when `n` more characters would leave no room for the soft break's "=".
void QpEncoder::Room(size_t n, std::string* out) {
  if (column_ + n > max_line_ - 1) {
    out->append("=\r\n");
    column_ = 0;
  }
}

void QpEncoder::Escape(unsigned char c, std::string* out) {
  Room(3, out);
  out->push_back('=');
  platform::AppendHexByte(out, c);
  column_ += 3;
}

void QpEncoder::Literal(char c, std::string* out) {
  Room(1, out);
  if (c == '.' && column_ == 0) {
    Escape(static_cast<unsigned char>(c), out);
    return;
  }
  out->push_back(c);
  ++column_;
}

void QpEncoder::HardBreak(std::string* out) {
  out->append("\r\n");
  column_ = 0;
}

void QpEncoder::Update(std::string_view in, std::string* out) {
  const bool text = mode_ == Mode::kText;
  out->reserve(out->size() + in.size() + in.size() / 8);
  auto plain = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 33 && b <= 126 && c != '=';
  };
  for (size_t i = 0; i < in.size();) {
    if (held_ == 0 && plain(in[i])) {
      // A run of characters that stand for themselves goes out a line's room at a time; most
      // text is such runs.
      size_t end = i + 1;
      while (end < in.size() && plain(in[end])) ++end;
      while (i < end) {
        if (column_ == 0 && in[i] == '.') {
          Literal(in[i++], out);
          continue;
        }
        Room(1, out);
        const size_t n = std::min(end - i, max_line_ - 1 - column_);
        out->append(in.data() + i, n);
        column_ += n;
        i += n;
      }
      continue;
    }
    const char c = in[i++];
    const auto b = static_cast<unsigned char>(c);
    if (held_ != 0) {
      const char held = held_;
      held_ = 0;
      if (held == '\r') {
        if (c == '\n') {
          HardBreak(out);
          continue;
        }
        Escape('\r', out);
      } else if (text && (c == '\r' || c == '\n')) {
        Escape(static_cast<unsigned char>(held), out);  // a blank at the end of a line
      } else {
        Literal(held, out);
      }
    }
    if (IsAsciiBlank(c) || (text && c == '\r')) {
      held_ = c;
    } else if (text && c == '\n') {
      HardBreak(out);
    } else if (plain(c)) {
      Literal(c, out);
    } else {
      Escape(b, out);
    }
  }
}

void QpEncoder::Finish(std::string* out) {
  if (held_ != 0) Escape(static_cast<unsigned char>(held_), out);
  held_ = 0;
  column_ = 0;
}

size_t QpEncoder::MaxEncodedSize(size_t n) const {
  // At most 3 characters a byte; a line holds at least max_line - 3 of them before its soft break.
  const size_t chars = 3 * n;
  return chars + 3 * (chars / (max_line_ - 3) + 1);
}

// ---------------------------------------------------------------- decoder

void QpDecoder::Invalid(std::string* out) {
  out->append(held_);
  held_.clear();
  state_ = State::kText;
  saw_invalid_ = true;
}

void QpDecoder::Byte(char c, std::string* out) {
  const bool body = mode_ == Mode::kBody;
  switch (state_) {
    case State::kText:
      if (c == '=') {
        held_ = "=";
        state_ = State::kEquals;
      } else {
        out->push_back(!body && c == '_' ? ' ' : c);
      }
      return;
    case State::kEquals:
      if (HexDigitValue(c) >= 0) {
        held_.push_back(c);
        state_ = State::kEqualsDigit;
        return;
      }
      if (body && IsAsciiBlank(c)) {
        held_.push_back(c);
        state_ = State::kEqualsBlanks;
        return;
      }
      break;
    case State::kEqualsDigit:
      if (HexDigitValue(c) >= 0) {
        out->push_back(static_cast<char>(HexDigitValue(held_[1]) * 16 + HexDigitValue(c)));
        held_.clear();
        state_ = State::kText;
        return;
      }
      Invalid(out);
      Byte(c, out);
      return;
    case State::kEqualsBlanks:
      if (IsAsciiBlank(c)) {
        held_.push_back(c);
        return;
      }
      break;
    case State::kEqualsCr:
      held_.clear();
      state_ = State::kText;
      if (c != '\n') Byte(c, out);  // a bare CR ended the soft line break
      return;
  }
  // kEquals or kEqualsBlanks, and `c` is no hex digit or blank.
  if (body && c == '\n') {
    held_.clear();
    state_ = State::kText;
  } else if (body && c == '\r') {
    state_ = State::kEqualsCr;
  } else {
    Invalid(out);
    Byte(c, out);
  }
}

void QpDecoder::Update(std::string_view in, std::string* out) {
  out->reserve(out->size() + in.size());
  const std::string_view stops = mode_ == Mode::kBody ? std::string_view("=") : "=_";
  size_t i = 0;
  while (i < in.size()) {
    if (state_ == State::kText) {
      // Plain runs are copied whole.
      size_t stop = mode_ == Mode::kBody ? in.find('=', i) : in.find_first_of(stops, i);
      if (stop == std::string_view::npos) stop = in.size();
      out->append(in.substr(i, stop - i));
      i = stop;
      if (i == in.size()) break;
    }
    Byte(in[i++], out);
  }
}

void QpDecoder::Finish(std::string* out) {
  switch (state_) {
    case State::kText:
      break;
    case State::kEquals:
    case State::kEqualsBlanks:
      // A body's last line ends in "=": a soft line break without its line end. An encoded word
      // has no lines: the "=" stays.
      if (mode_ == Mode::kHeaderQ) Invalid(out);
      break;
    case State::kEqualsDigit:
      Invalid(out);
      break;
    case State::kEqualsCr:
      break;
  }
  held_.clear();
  state_ = State::kText;
}

// ---------------------------------------------------------------- line walk

namespace {

// Bit k set when p[k] is an "=" or an LF, for the n <= 16 bytes at p: the only bytes the line walk
// looks at, besides those right after an "=" and before an LF.
unsigned QpEvents(const char* p, size_t n) {
#if defined(__SSE2__)
  if (n == 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(v, _mm_set1_epi8('=')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))));
  }
#endif
  unsigned m = 0;
  for (size_t k = 0; k < n; ++k) m |= static_cast<unsigned>(p[k] == '=' || p[k] == '\n') << k;
  return m;
}

}  // namespace

// One pass over the "=" and LF bytes, sixteen bytes tested at a time: a body is mostly runs of
// neither, and every line of it is checked, wherever the offset lies.
bool QpLocateLine(std::string_view encoded, size_t offset, QpLine* line, size_t* decoded_size,
                  size_t max_line) {
  constexpr size_t kNone = std::string_view::npos;
  const char* s = encoded.data();
  const size_t size = encoded.size();
  size_t begin = 0, decoded = 0;  // the current line's start and the decoded bytes before it
  size_t escapes = 0;             // "=XY" escapes in the line so far: each decodes to one byte
  size_t soft = kNone;            // where the line's soft line break starts
  bool found = false;
  size_t last_begin = 0, last_decoded = 0;
  // Ends the line at `end` (its next line's start); `content` excludes its line end.
  auto end_line = [&](size_t end, size_t content) {
    if (content > max_line) return false;
    const size_t n = (soft != kNone ? soft : end) - begin - 2 * escapes;
    if (!found && offset < decoded + n) {
      *line = {begin, end, decoded, decoded + n};
      found = true;
    }
    last_begin = begin;
    last_decoded = decoded;
    decoded += n;
    begin = end;
    escapes = 0;
    soft = kNone;
    return true;
  };
  for (size_t block = 0; block < size; block += 16) {
    for (unsigned m = QpEvents(s + block, std::min<size_t>(16, size - block)); m != 0; m &= m - 1) {
      const size_t p = block + static_cast<size_t>(__builtin_ctz(m));
      if (s[p] == '\n') {
        // A bare LF is no line end on the wire; the full encoding writes none.
        if (p == begin || s[p - 1] != '\r' || !end_line(p + 1, p - 1 - begin)) return false;
        continue;
      }
      // Hex digits are no LF: an escape's two digits lie within its line.
      if (p + 2 < size && HexDigitValue(s[p + 1]) >= 0 && HexDigitValue(s[p + 2]) >= 0) {
        ++escapes;
        continue;
      }
      // A soft line break: blanks, then the line end, or the body's end. Nothing else may follow
      // an "=" (the next event is then that line end).
      size_t j = p + 1;
      while (j < size && IsAsciiBlank(s[j])) ++j;
      if (j < size && !(s[j] == '\r' && j + 1 < size && s[j + 1] == '\n')) return false;
      soft = p;
    }
  }
  if (begin < size && !end_line(size, size - begin)) return false;
  if (offset > decoded) return false;
  if (!found) {
    if (encoded.empty() || encoded.back() == '\n') {
      *line = {encoded.size(), encoded.size(), decoded, decoded};
    } else {
      *line = {last_begin, encoded.size(), last_decoded, decoded};
    }
  }
  *decoded_size = decoded;
  return true;
}

namespace {

// The decoded size of the line [begin, end) of a body that passed QpLocateLine's checks: its bytes
// less two for each escape, and nothing from a soft line break on.
size_t CheckedLineDecodedSize(std::string_view in, size_t begin, size_t end) {
  size_t n = end - begin;
  for (size_t eq = in.find('=', begin); eq < end; eq = in.find('=', eq + 3)) {
    if (eq + 2 < in.size() && HexDigitValue(in[eq + 1]) >= 0 && HexDigitValue(in[eq + 2]) >= 0) {
      n -= 2;
    } else {
      return n - (end - eq);
    }
  }
  return n;
}

}  // namespace

bool QpLocateCheckedLine(std::string_view encoded, size_t offset, size_t decoded_size,
                         QpLine* line) {
  const size_t size = encoded.size();
  // The start of the line that ends at `end` (> 0).
  auto line_start = [&](size_t end) {
    const size_t lf = end >= 2 ? encoded.rfind('\n', end - 2) : std::string_view::npos;
    return lf == std::string_view::npos ? 0 : lf + 1;
  };
  if (offset >= decoded_size) {
    // Past the last byte: an empty line after a final line end, else the last line.
    if (encoded.empty() || encoded.back() == '\n') {
      *line = {size, size, decoded_size, decoded_size};
    } else {
      const size_t begin = line_start(size);
      *line = {begin, size, decoded_size - CheckedLineDecodedSize(encoded, begin, size),
               decoded_size};
    }
    return true;
  }
  if (offset >= decoded_size / 2) {
    // From the end back. Lines that decode to nothing are passed over either way.
    size_t end = size, decoded_end = decoded_size;
    while (end > 0) {
      const size_t begin = line_start(end);
      const size_t decoded_begin = decoded_end - CheckedLineDecodedSize(encoded, begin, end);
      if (decoded_begin <= offset && offset < decoded_end) {
        *line = {begin, end, decoded_begin, decoded_end};
        return true;
      }
      end = begin;
      decoded_end = decoded_begin;
    }
    return false;
  }
  size_t begin = 0, decoded_begin = 0;
  while (begin < size) {
    const size_t lf = encoded.find('\n', begin);
    const size_t end = lf == std::string_view::npos ? size : lf + 1;
    const size_t decoded_end = decoded_begin + CheckedLineDecodedSize(encoded, begin, end);
    if (offset < decoded_end) {
      *line = {begin, end, decoded_begin, decoded_end};
      return true;
    }
    begin = end;
    decoded_begin = decoded_end;
  }
  return false;
}

// ---------------------------------------------------------------- one-shot

std::string QpEncode(std::string_view data, QpEncoder::Mode mode, size_t max_line) {
  QpEncoder encoder(mode, max_line);
  std::string out;
  encoder.Update(data, &out);
  encoder.Finish(&out);
  return out;
}

std::string QpDecode(std::string_view text, QpDecoder::Mode mode) {
  QpDecoder decoder(mode);
  std::string out;
  decoder.Update(text, &out);
  decoder.Finish(&out);
  return out;
}

}  // namespace emailmime
