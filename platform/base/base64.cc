#include "platform/base/base64.h"

#include <array>
#include <cstring>

namespace platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// What a byte is to the decoder: its value (0..63) or one of these.
constexpr uint8_t kPad = 64;
constexpr uint8_t kSpace = 65;  // skipped in both modes
constexpr uint8_t kInvalid = 66;

constexpr std::array<uint8_t, 256> kDecode = [] {
  std::array<uint8_t, 256> t{};
  t.fill(kInvalid);
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  t['='] = kPad;
  for (unsigned char c : {' ', '\t', '\r', '\n'}) t[c] = kSpace;
  return t;
}();

}  // namespace

// ---------------------------------------------------------------- encoder

Base64Encoder::Base64Encoder(size_t line_length, std::string_view line_end)
    : line_length_(line_length), line_end_(line_end) {}

void Base64Encoder::Emit(char c, std::string* out) {
  out->push_back(c);
  if (line_length_ != 0 && ++column_ == line_length_) {
    out->append(line_end_);
    column_ = 0;
  }
}

void Base64Encoder::Feed(unsigned char b, std::string* out) {
  pending_ = (pending_ << 8) | b;
  if (++pending_count_ < 3) return;
  Emit(kAlphabet[(pending_ >> 18) & 63], out);
  Emit(kAlphabet[(pending_ >> 12) & 63], out);
  Emit(kAlphabet[(pending_ >> 6) & 63], out);
  Emit(kAlphabet[pending_ & 63], out);
  pending_ = 0;
  pending_count_ = 0;
}

void Base64Encoder::Update(std::string_view in, std::string* out) {
  out->reserve(out->size() + EncodedSize(in.size() + static_cast<size_t>(pending_count_)));
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const unsigned char* const end = s + in.size();
  while (pending_count_ != 0 && s != end) Feed(*s++, out);
  // The whole groups written straight into the string: a character at a time through Emit took
  // 2.6 us a KB, a file attached to every message spent most of its time here. With a line length
  // that is a multiple of four (MIME's 76) a line ends only after a whole group.
  const size_t groups = static_cast<size_t>(end - s) / 3;
  if (groups > 0 && line_length_ % 4 == 0) {
    const size_t chars = groups * 4;
    const size_t ends = line_length_ == 0 ? 0 : (column_ + chars) / line_length_;
    const size_t at = out->size();
    out->resize(at + chars + ends * line_end_.size());
    char* d = out->data() + at;
    for (size_t g = 0; g < groups; ++g, s += 3) {
      const uint32_t v = uint32_t{s[0]} << 16 | uint32_t{s[1]} << 8 | s[2];
      d[0] = kAlphabet[v >> 18];
      d[1] = kAlphabet[(v >> 12) & 63];
      d[2] = kAlphabet[(v >> 6) & 63];
      d[3] = kAlphabet[v & 63];
      d += 4;
      if (line_length_ != 0 && (column_ += 4) == line_length_) {
        std::memcpy(d, line_end_.data(), line_end_.size());
        d += line_end_.size();
        column_ = 0;
      }
    }
  }
  while (s != end) Feed(*s++, out);
}

void Base64Encoder::Finish(std::string* out) {
  if (pending_count_ == 1) {
    uint32_t v = pending_ << 16;
    Emit(kAlphabet[(v >> 18) & 63], out);
    Emit(kAlphabet[(v >> 12) & 63], out);
    Emit('=', out);
    Emit('=', out);
  } else if (pending_count_ == 2) {
    uint32_t v = pending_ << 8;
    Emit(kAlphabet[(v >> 18) & 63], out);
    Emit(kAlphabet[(v >> 12) & 63], out);
    Emit(kAlphabet[(v >> 6) & 63], out);
    Emit('=', out);
  }
  pending_ = 0;
  pending_count_ = 0;
  column_ = 0;
}

size_t Base64Encoder::EncodedSize(size_t n) const {
  size_t chars = (n + 2) / 3 * 4;
  if (line_length_ == 0) return chars;
  return chars + chars / line_length_ * line_end_.size();
}

// ---------------------------------------------------------------- decoder

// A group ends (by "=" or at the end of the input) with 0 to 3 characters: 2 give one byte, 3
// give two; a lone character carries no whole byte. Writes them at d; returns how many.
size_t Base64Decoder::EndGroup(char* d) {
  size_t n = 0;
  if (count_ == 2) {
    d[n++] = static_cast<char>((bits_ >> 4) & 0xFF);
  } else if (count_ == 3) {
    d[n++] = static_cast<char>((bits_ >> 10) & 0xFF);
    d[n++] = static_cast<char>((bits_ >> 2) & 0xFF);
  }
  bits_ = 0;
  count_ = 0;
  return n;
}

bool Base64Decoder::Update(std::string_view in, std::string* out) {
  if (failed_) return false;
  const bool strict = mode_ == Mode::kStrict;
  // Room for every byte the input can give (k characters of a group give at most 3k/4 bytes),
  // written through a pointer and cut to size at the end: a push_back a byte took most of the
  // time of decoding a base64 body.
  const size_t at = out->size();
  out->resize(at + in.size() / 4 * 3 + 6);
  char* const base = out->data();
  char* d = base + at;
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const unsigned char* const end = s + in.size();
  bool ok = true;
  while (s != end) {
    if (count_ == 0 && padding_ == 0 && end - s >= 4) {
      // A whole group of alphabet characters, the body of every line.
      const uint32_t a = kDecode[s[0]], b = kDecode[s[1]], c = kDecode[s[2]], e = kDecode[s[3]];
      if ((a | b | c | e) < 64) {
        const uint32_t v = a << 18 | b << 12 | c << 6 | e;
        d[0] = static_cast<char>(v >> 16);
        d[1] = static_cast<char>((v >> 8) & 0xFF);
        d[2] = static_cast<char>(v & 0xFF);
        d += 3;
        s += 4;
        continue;
      }
    }
    const uint8_t v = kDecode[*s++];
    if (v < 64) {
      if (padding_ > 0) {  // strict only: data after the padding
        ok = false;
        break;
      }
      bits_ = (bits_ << 6) | v;
      if (++count_ == 4) {
        d[0] = static_cast<char>((bits_ >> 16) & 0xFF);
        d[1] = static_cast<char>((bits_ >> 8) & 0xFF);
        d[2] = static_cast<char>(bits_ & 0xFF);
        d += 3;
        bits_ = 0;
        count_ = 0;
      }
    } else if (v == kPad) {
      if (strict) {
        if (padding_ == 0) {
          if (count_ < 2) {  // pads nothing, or a lone character
            ok = false;
            break;
          }
          padding_room_ = 4 - count_;
        }
        if (++padding_ > padding_room_) {
          ok = false;
          break;
        }
      }
      d += EndGroup(d);
    } else if (v == kInvalid) {
      if (strict) {
        ok = false;
        break;
      }
      skipped_invalid_ = true;
    }
  }
  out->resize(static_cast<size_t>(d - base));
  if (!ok) failed_ = true;
  return ok;
}

bool Base64Decoder::Finish(std::string* out) {
  bool ok = !failed_;
  if (mode_ == Mode::kStrict) {
    ok = ok && count_ == 0 && padding_ == padding_room_;
  } else {
    char tail[2];
    out->append(tail, EndGroup(tail));
  }
  bits_ = 0;
  count_ = 0;
  padding_ = 0;
  padding_room_ = 0;
  failed_ = false;
  return ok;
}

// ---------------------------------------------------------------- one-shot

std::string Base64Encode(std::string_view data, size_t line_length, std::string_view line_end) {
  Base64Encoder encoder(line_length, line_end);
  std::string out;
  encoder.Update(data, &out);
  encoder.Finish(&out);
  return out;
}

bool Base64Decode(std::string_view text, std::string* out, Base64Decoder::Mode mode) {
  out->clear();
  Base64Decoder decoder(mode);
  bool ok = decoder.Update(text, out);
  return decoder.Finish(out) && ok;
}

}  // namespace platform
