// Charsets and transfer encodings of MIME body parts: the bytes of a part, in its declared charset
// under its transfer encoding, to Unicode and back. Every charset conversion goes through an ICU
// converter opened for the call; base64 and quoted-printable are the tree's one codec each
// (platform/base/base64.h, emailmime/quoted_printable.h).
//
// Rules that hold throughout:
//   - Charset labels are matched without regard to case, blanks and quotes around them are
//     ignored, and "GB2312" (any case) is read and written with the GB18030 tables, its superset:
//     mail clients label one as the other. ICU warnings (an ambiguous alias, say) are not
//     failures; only an unknown label is.
//   - Lengths are carried, never found by a NUL: a NUL in a body is a character like any other.
//   - Transfer encoding values are read as case-insensitive tokens ("Quoted-printable", "8BIT").
//
// Thread-safety: plain functions; converters are opened and closed within each call. Lifetimes:
// results own their bytes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

namespace emailmime {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using UniqueConverter = std::unique_ptr<UConverter, ConverterCloser>;

// The converter for a charset label, or null for a label ICU does not know (an empty label is
// US-ASCII).
UniqueConverter OpenConverter(std::string_view charset);

// True for "us-ascii", "ascii" and "ANSI_X3.4-1968"-style labels of plain ASCII (any case).
bool IsAsciiCharset(std::string_view charset);

enum class TransferEncoding {
  kIdentity,  // none, "7bit", "8bit", "binary", or a value we do not know: the bytes as they are
  kQuotedPrintable,
  kBase64,
};
// The encoding a Content-Transfer-Encoding value names (case-insensitive, comments and
// parameters ignored). `known` (may be null) is false for a value that is none of the five.
TransferEncoding ParseTransferEncoding(std::string_view value, bool* known = nullptr);

// Undoes a transfer encoding. Invalid quoted-printable sequences stay as written; base64 skips
// what is not in its alphabet.
std::string DecodeTransferEncoding(std::string_view body, TransferEncoding encoding);

// Applies a transfer encoding to a part's bytes, as a body ready to follow its header block:
// base64 in lines of 76 characters, quoted-printable lines of at most 76 (text mode: the text's
// line ends stay line ends), identity as it is. A non-empty result always ends with CR LF, so the
// boundary line that follows starts on a line of its own.
std::string EncodeTransferEncoding(std::string_view bytes, TransferEncoding encoding);

// What decoding learned about a text, kept beside it so that writing it back (SpliceEncodedText)
// need not scan it again. `known` is false when nothing was learned; facts describe one text
// only, and whoever changes the text resets them.
struct TextFacts {
  bool known = false;
  bool ascii = false;   // every character is ASCII
  bool bareLf = false;  // an LF that follows no CR
  // The quoted-printable body the text was read from, when reading it found that its lines are
  // all a splice's line walk accepts (QpLocateLine); empty otherwise. A splice into these very
  // bytes then reads only the lines near the insertion point. Whoever changes the body without
  // the text clears it.
  std::string_view qpLinesOf;
  // The body the text was read from, when each of its bytes is one character of the text in the
  // same order (ASCII with nothing decoded: no escape, no soft line break); empty otherwise. A
  // search of the text for ASCII may then search these bytes, half the size. Whoever changes the
  // body without the text clears it.
  std::string_view unitsOf;
};

// Bytes in `charset` to Unicode (ConvertUnencodedDataToUnicode). False, with *out unchanged, for
// an unknown charset. Bytes declared as ASCII that hold 8-bit values are read as UTF-8 when they
// are valid UTF-8 (the common mislabel) and as Windows-1252 otherwise. Sequences that are not
// valid in the charset become U+FFFD, unless `invalid` is given: the conversion then fails on
// them with *invalid set (text that cannot be read back would lose its bytes if it were written
// again).
// *facts (may be null) is set on success; it is known for text read as UTF-8 or ASCII
// that turned out to be all ASCII.
bool ConvertUnencodedDataToUnicode(std::string_view charset, std::string_view bytes,
                                   icu::UnicodeString* out, bool* invalid = nullptr,
                                   TextFacts* facts = nullptr);

// Tests only: the widest step, in bytes (32, 16 or 1), that reading ASCII text in one pass may
// take (ConvertToUnicode reads UTF-8 and ASCII text 32 or 16 bytes at a time, as the processor
// allows), so that each width can be checked against the others. Not for concurrent use.
void SetWidestTextStepForTesting(int bytes);

// Unicode to bytes in `charset`. With `with_check` a character the charset cannot represent fails
// the conversion; without it the charset's substitution character stands in. False, with *out
// unchanged, for an unknown charset or an unrepresentable character under the check.
bool UnicodeToCharset(const icu::UnicodeString& text, std::string_view charset, bool with_check,
                      std::string* out);

// A part's body in Unicode and the charset and encoding it was read with: the transfer encoding
// undone, then the charset (ConvertToUnicode). False for an unknown charset, and with `invalid`
// as above for bytes that are not text in the charset.
bool ConvertToUnicode(std::string_view body, std::string_view charset, TransferEncoding encoding,
                      icu::UnicodeString* out, bool* invalid = nullptr, TextFacts* facts = nullptr);

// The signature-merged text in a charset under a transfer encoding (ConvertToCharset). The
// encoding is taken from the configured name ("quoted-printable", "base64", in any case; any
// other name applies none). On success *body holds the encoded body (EncodeTransferEncoding) and
// *applied the Content-Transfer-Encoding value that names what was done: "quoted-printable",
// "base64", or for no encoding "7bit" or "8bit" by the bytes. False for an unknown charset or,
// under the check, an unrepresentable character. *label (may be null) gets the charset name to
// write: `charset` as given, except that text labelled "GB2312" that needed characters beyond
// GB2312 (written with the GB18030 tables) is labelled "GB18030", so that it reads back.
bool ConvertToCharset(const icu::UnicodeString& text, std::string_view charset,
                      std::string_view encoding, bool with_check, std::string* body,
                      std::string* applied, std::string* label = nullptr);

// The signature-merged text of a part written by splicing instead of encoding the whole text
// again (SpliceEncodedText). `body` is the part's encoded body under `encoding` and `text` its
// decoded text in `charset` (as ConvertToUnicode read it, or as a previous merge wrote it); the
// merged text is text[0, at) + inserted + text[at, end). The body's encoded bytes before and after
// the insertion point are kept as they are; only the inserted text and the few bytes around the
// seam that must be encoded with it are encoded anew: for quoted-printable the encoded line that
// holds the insertion point, for base64 the line that holds the 4-character group it falls in
// (and, when the inserted bytes are not a whole number of 3-byte groups, every group after it,
// whose alignment changes), for 7bit and 8bit nothing.
//
// On success the body with *edit applied (ApplyBodyEdit), *applied and *label are what
// ConvertToCharset(merged, charset, encoding,
// /*with_check=*/true, ...) gives, up to the line layout of the bytes kept: the same decoded
// bytes, the same encoding label and the same charset label. False when that cannot be promised
// cheaply, and the caller then encodes the whole text: an unknown transfer encoding, a charset
// whose bytes carry a shift state (ISO-2022-JP, UTF-7, UTF-16 and the like) or whose label may
// change ("GB2312"), an inserted text the charset cannot hold, a text whose bytes in the charset
// are not the body's decoded bytes, a quoted-printable body whose full encoding would change its
// decoded bytes (bare LF line ends become CR LF) or that holds lines longer than 76 characters or
// "=" sequences that are not escapes or soft line breaks, and a base64 body with anything but its
// alphabet, blanks and line ends, or with padding before its end.
// `facts` (may be null): what ConvertToUnicode learned about `text`, which spares a scan of it.
//
// The result is an edit of the body rather than a new body: the bytes kept are the bulk of it and
// need not be copied before the part is written.
struct BodyEdit {
  size_t begin = 0, end = 0;  // the encoded bytes [begin, end) of the body are replaced
  std::string middle;         // by these
  std::string_view ending;    // appended at the end: the line end a body must end with, or empty
};
bool SpliceEncodedText(std::string_view body, std::string_view charset, std::string_view encoding,
                       const icu::UnicodeString& text, int32_t at,
                       const icu::UnicodeString& inserted, BodyEdit* edit, std::string* applied,
                       std::string* label, const TextFacts* facts = nullptr);
// The body an edit makes: body[0, begin) + middle + body[end, size) + ending.
std::string ApplyBodyEdit(std::string_view body, const BodyEdit& edit);

// Whether a charset or transfer encoding value may be written into a header: 1 to 64 characters
// of the RFC 2045 token set (no blanks, controls, quotes or tspecials), so that no value from a
// message or a configuration can end a parameter or add a header line.
bool IsHeaderToken(std::string_view value);

}  // namespace emailmime
