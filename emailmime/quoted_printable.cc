#include "emailmime/quoted_printable.h"

#include <algorithm>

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

// The decoded size of one encoded line [begin, end) (its line end included), or false when it
// holds an "=" that is neither an escape nor the soft line break that ends the line.
bool QpLineDecodedSize(std::string_view in, size_t begin, size_t end, size_t* size) {
  size_t n = 0;
  for (size_t i = begin; i < end;) {
    // Within the line only: a search to the next "=" of the body would read on past it.
    const size_t eq = in.substr(0, end).find('=', i);
    if (eq == std::string_view::npos) {
      n += end - i;
      break;
    }
    n += eq - i;
    if (eq + 2 < end && HexDigitValue(in[eq + 1]) >= 0 && HexDigitValue(in[eq + 2]) >= 0) {
      ++n;
      i = eq + 3;
      continue;
    }
    // A soft line break: blanks, then the line end, or the body's end.
    size_t j = eq + 1;
    while (j < end && IsAsciiBlank(in[j])) ++j;
    const std::string_view rest = in.substr(j, end - j);
    if (!rest.empty() && rest != "\r\n") return false;
    if (rest.empty() && end != in.size()) return false;
    break;
  }
  *size = n;
  return true;
}

}  // namespace

bool QpLocateLine(std::string_view encoded, size_t offset, QpLine* line, size_t* decoded_size,
                  size_t max_line) {
  size_t decoded = 0;
  bool found = false;
  size_t last_begin = 0, last_decoded = 0;
  for (size_t pos = 0; pos < encoded.size();) {
    const size_t lf = encoded.find('\n', pos);
    const size_t end = lf == std::string_view::npos ? encoded.size() : lf + 1;
    size_t content = end - pos;
    if (lf != std::string_view::npos) {
      // A bare LF is no line end on the wire; the full encoding writes none.
      if (lf == pos || encoded[lf - 1] != '\r') return false;
      content -= 2;
    }
    size_t n = 0;
    if (content > max_line || !QpLineDecodedSize(encoded, pos, end, &n)) return false;
    if (!found && offset < decoded + n) {
      *line = {pos, end, decoded, decoded + n};
      found = true;
    }
    last_begin = pos;
    last_decoded = decoded;
    decoded += n;
    pos = end;
  }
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
