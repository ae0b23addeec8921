// Quoted-printable (RFC 2045 bodies, and the "Q" form of RFC 2047 encoded words): the one codec
// of the tree. Both directions are incremental: input may arrive in pieces of any size and the
// output is the same however it was cut. Output is appended to the caller's string.
//
// Encoding (QpEncoder):
//   - bytes 33..126 stand for themselves, except "=" and a "." that opens a line (a line made of
//     one "." would end an SMTP transfer with a careless relay); everything else is "=" and two
//     upper-case hex digits;
//   - text mode (the default): the input's line ends (CR LF, or a bare LF) are the output's
//     CR LF line ends; a bare CR is encoded; a blank before a line end or at the end of the
//     input is encoded, since transports strip trailing blanks;
//   - binary mode: CR and LF are data and are encoded like any other byte;
//   - no output line is longer than `max_line` (76) characters: a soft line break ("=" CR LF)
//     comes before a line would pass it, never inside an escape. The output does not end in a
//     soft line break; the caller decides what follows the last line.
//
// Decoding (QpDecoder) is lenient, the way mail readers decode:
//   - "=" and two hex digits (either case) give their byte;
//   - "=" followed by blanks and a line end (CR LF, LF or a bare CR) is a soft line break and
//     gives nothing, and so does a "=" (with blanks) at the very end of the input: a body's last
//     line hands its line end to the boundary that follows;
//   - any other "=" sequence is not an escape and stays as written, byte for byte ("=4G", "= x",
//     a lone "=" in text), and decoding goes on right after the "=";
//   - everything else, blanks before a hard line end included, is copied unchanged.
//   In Q mode (encoded words) "_" is a space and line ends carry no meaning: there are no soft
//   line breaks, and a "=" at the end stays.
//
// Thread-safety: an encoder or decoder object belongs to one thread at a time; the one-shot
// functions are thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace emailmime {

inline constexpr size_t kQpMaxLine = 76;

class QpEncoder {
 public:
  enum class Mode { kText, kBinary };
  explicit QpEncoder(Mode mode = Mode::kText, size_t max_line = kQpMaxLine);

  void Update(std::string_view in, std::string* out);
  // Writes what was held back (a blank or CR that the next byte would have decided); the encoder
  // is then ready for a new input.
  void Finish(std::string* out);

  // An upper bound of the output for n input bytes, whatever they are.
  size_t MaxEncodedSize(size_t n) const;

 private:
  void Literal(char c, std::string* out);
  void Escape(unsigned char c, std::string* out);
  void HardBreak(std::string* out);
  void Room(size_t n, std::string* out);

  Mode mode_;
  size_t max_line_;
  size_t column_ = 0;
  char held_ = 0;  // a blank or CR whose encoding depends on the next byte; 0 when none
};

class QpDecoder {
 public:
  enum class Mode { kBody, kHeaderQ };
  explicit QpDecoder(Mode mode = Mode::kBody) : mode_(mode) {}

  void Update(std::string_view in, std::string* out);
  // Resolves a sequence left open at the end of the input; the decoder is then ready for a new
  // input.
  void Finish(std::string* out);

  // Whether an "=" sequence that is not an escape or a soft line break was kept as written.
  bool saw_invalid() const { return saw_invalid_; }

 private:
  enum class State { kText, kEquals, kEqualsDigit, kEqualsBlanks, kEqualsCr };
  void Byte(char c, std::string* out);
  void Invalid(std::string* out);

  Mode mode_;
  State state_ = State::kText;
  std::string held_;  // the "=" sequence read so far (kept in case it is not an escape)
  bool saw_invalid_ = false;
};

// The encoded line of a quoted-printable body that holds a decoded position, for writing text
// into a body without encoding the rest again (SpliceEncodedText in charset.h): the lines before
// and after it stay as they are, and only this line is decoded and encoded again with the new
// text. `begin` is a line start (the body's start or the byte after an LF); `end` is the next
// line start, or the body's end.
struct QpLine {
  size_t begin = 0, end = 0;                  // encoded bytes [begin, end)
  size_t decoded_begin = 0, decoded_end = 0;  // the decoded bytes they give
};
// Finds the line whose decoded bytes hold decoded byte `offset` (for the end of the decoded text:
// an empty line at the body's end when the body ends with an LF, else its last line) and the size
// of the whole decoded body. False when the body holds anything whose decoding this walk does not
// mirror exactly, or that the encoder never writes: an "=" that is neither an escape nor a soft
// line break at the end of its line, an LF without its CR, or a line longer than `max_line`
// characters (a body with one is better encoded again in full); also false for an offset past
// the end.
bool QpLocateLine(std::string_view encoded, size_t offset, QpLine* line, size_t* decoded_size,
                  size_t max_line = kQpMaxLine);

// QpLocateLine for a body known to pass its checks (QpLocateLine returns true for it) and to decode
// to `decoded_size` bytes, with offset <= decoded_size: the same line, found by reading only the
// lines between the offset and the nearer end of the body. False (and *line unspecified) when the
// body turns out not to be such a body after all.
bool QpLocateCheckedLine(std::string_view encoded, size_t offset, size_t decoded_size,
                         QpLine* line);

// One-shot forms.
std::string QpEncode(std::string_view data, QpEncoder::Mode mode = QpEncoder::Mode::kText,
                     size_t max_line = kQpMaxLine);
std::string QpDecode(std::string_view text, QpDecoder::Mode mode = QpDecoder::Mode::kBody);

}  // namespace emailmime
