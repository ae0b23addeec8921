#include "platform/base/base64.h"

#include <array>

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

void Base64Encoder::Update(std::string_view in, std::string* out) {
  out->reserve(out->size() + EncodedSize(in.size() + static_cast<size_t>(pending_count_)));
  for (unsigned char b : in) {
    pending_ = (pending_ << 8) | b;
    if (++pending_count_ < 3) continue;
    Emit(kAlphabet[(pending_ >> 18) & 63], out);
    Emit(kAlphabet[(pending_ >> 12) & 63], out);
    Emit(kAlphabet[(pending_ >> 6) & 63], out);
    Emit(kAlphabet[pending_ & 63], out);
    pending_ = 0;
    pending_count_ = 0;
  }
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
// give two; a lone character carries no whole byte.
void Base64Decoder::EndGroup(std::string* out) {
  if (count_ == 2) {
    out->push_back(static_cast<char>((bits_ >> 4) & 0xFF));
  } else if (count_ == 3) {
    out->push_back(static_cast<char>((bits_ >> 10) & 0xFF));
    out->push_back(static_cast<char>((bits_ >> 2) & 0xFF));
  }
  bits_ = 0;
  count_ = 0;
}

bool Base64Decoder::Update(std::string_view in, std::string* out) {
  if (failed_) return false;
  const bool strict = mode_ == Mode::kStrict;
  out->reserve(out->size() + in.size() / 4 * 3 + 3);
  for (unsigned char b : in) {
    const uint8_t v = kDecode[b];
    if (v < 64) {
      if (padding_ > 0) {  // strict only: data after the padding
        failed_ = true;
        return false;
      }
      bits_ = (bits_ << 6) | v;
      if (++count_ == 4) {
        out->push_back(static_cast<char>((bits_ >> 16) & 0xFF));
        out->push_back(static_cast<char>((bits_ >> 8) & 0xFF));
        out->push_back(static_cast<char>(bits_ & 0xFF));
        bits_ = 0;
        count_ = 0;
      }
    } else if (v == kPad) {
      if (strict) {
        if (padding_ == 0) {
          if (count_ < 2) {  // pads nothing, or a lone character
            failed_ = true;
            return false;
          }
          padding_room_ = 4 - count_;
        }
        if (++padding_ > padding_room_) {
          failed_ = true;
          return false;
        }
      }
      EndGroup(out);
    } else if (v == kInvalid) {
      if (strict) {
        failed_ = true;
        return false;
      }
      skipped_invalid_ = true;
    }
  }
  return true;
}

bool Base64Decoder::Finish(std::string* out) {
  bool ok = !failed_;
  if (mode_ == Mode::kStrict) {
    ok = ok && count_ == 0 && padding_ == padding_room_;
  } else {
    EndGroup(out);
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
