// Base64 (RFC 4648 alphabet "A".."Z", "a".."z", "0".."9", "+", "/", pad "="): the one codec of
// the tree. Mail bodies, encoded words, LDIF values, protected settings and test fixtures all go
// through it.
//
// Both directions are incremental: input may arrive in pieces of any size (a body read in
// slices, a stream), and the output is the same however the input was cut. Output is appended to
// the caller's string.
//
// Encoding: groups of three bytes become four characters; the last group is padded. With a line
// length, a line end follows every full line (MIME bodies use 76 and CR LF), so the output ends
// with a line end exactly when its last line is full.
//
// Decoding comes in two modes:
//   kLenient (mail): every byte outside the alphabet is skipped (line ends, blanks, stray
//     bytes); "=" ends the current group, which gives its 1 or 2 bytes; missing padding is
//     tolerated. Decoding goes on after padding, as joined encodings are common in mail. A
//     single character left in a group carries no whole byte and is dropped. Never fails.
//   kStrict (files and settings, RFC 4648): groups of four alphabet characters, the last one
//     padded with "=" or "=="; blanks and line ends between them are skipped; anything else, a
//     group cut short, or data after the padding is an error. An error is sticky.
//
// Thread-safety: an encoder or decoder object belongs to one thread at a time; the one-shot
// functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class Base64Encoder {
 public:
  // line_length 0: one unbroken line. Otherwise `line_end` follows every `line_length`
  // characters (MIME: 76).
  explicit Base64Encoder(size_t line_length = 0, std::string_view line_end = "\r\n");

  void Update(std::string_view in, std::string* out);
  // Writes the last group (padded); the encoder is then ready for a new input.
  void Finish(std::string* out);

  // The exact output size for n input bytes (line ends included).
  size_t EncodedSize(size_t n) const;

 private:
  void Emit(char c, std::string* out);
  void Feed(unsigned char b, std::string* out);  // one byte, group by group

  size_t line_length_;
  std::string line_end_;
  uint32_t pending_ = 0;  // bytes of an incomplete group, high byte first
  int pending_count_ = 0;
  size_t column_ = 0;
};

class Base64Decoder {
 public:
  enum class Mode { kLenient, kStrict };
  explicit Base64Decoder(Mode mode = Mode::kLenient) : mode_(mode) {}

  // False once the input broke a kStrict rule (what was decoded before stays in *out).
  bool Update(std::string_view in, std::string* out);
  // Ends the input: kLenient writes the bytes of a group left without padding; kStrict fails
  // for a group cut short. The decoder is then ready for a new input.
  bool Finish(std::string* out);

  // Whether kLenient skipped bytes outside the alphabet since construction (blanks and line
  // ends do not count).
  bool skipped_invalid() const { return skipped_invalid_; }

 private:
  size_t EndGroup(char* d);

  Mode mode_;
  uint32_t bits_ = 0;
  int count_ = 0;         // characters of the current group
  int padding_ = 0;       // kStrict: "=" seen since the padded group ended
  int padding_room_ = 0;  // kStrict: "=" that group may take (2 after two characters, 1 after 3)
  bool failed_ = false;
  bool skipped_invalid_ = false;
};

// One-shot forms.
std::string Base64Encode(std::string_view data, size_t line_length = 0,
                         std::string_view line_end = "\r\n");
// kLenient never fails; kStrict returns false (with *out unspecified) for text that breaks its
// rules. *out is replaced.
bool Base64Decode(std::string_view text, std::string* out,
                  Base64Decoder::Mode mode = Base64Decoder::Mode::kLenient);

}  // namespace platform
