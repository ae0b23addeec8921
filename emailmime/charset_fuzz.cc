// libFuzzer target for the charset conversions of body parts: any bytes under any charset and
// transfer encoding are read or refused, never a crash; text read without an invalid sequence is
// written back in the same charset under the check (or, when it has no way back, in UTF-8), and
// that reads back to the same text: a signed part keeps the message's own text. The first byte
// picks the charset, the second the transfer encoding.
#include <cstdint>
#include <string>
#include <string_view>

#include "emailmime/charset.h"
#include "fuzz/fuzz_support.h"

namespace {

using zfuzz::Check;

// Labels as messages write them: single-byte, multi-byte, stateful, a superset read in place of
// its subset (GB2312), Unicode forms, a mislabelled ASCII and an unknown one.
constexpr std::string_view kCharsets[] = {
    "utf-8",      "us-ascii",  "ISO-8859-1", "windows-1252", "iso-8859-15", "KOI8-R",
    "Shift_JIS",  "EUC-JP",    "ISO-2022-JP", "gb2312",       "GB18030",     "Big5",
    "EUC-KR",     "UTF-16BE",  "utf-16",     "windows-1251", " \"UTF-8\" ", "x-unknown-42"};
constexpr std::string_view kEncodings[] = {"7bit", "quoted-printable", "base64"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emailmime;
  if (size < 2) return 0;
  const std::string_view charset = kCharsets[data[0] % std::size(kCharsets)];
  const std::string_view encoding = kEncodings[data[1] % std::size(kEncodings)];
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  const TransferEncoding te = ParseTransferEncoding(encoding);

  icu::UnicodeString lenient;
  const bool known = ConvertToUnicode(body, charset, te, &lenient);
  Check(known == (OpenConverter(charset) != nullptr), "only an unknown charset is refused");
  if (!known) return 0;

  icu::UnicodeString text;
  bool invalid = false;
  if (!ConvertToUnicode(body, charset, te, &text, &invalid)) {
    Check(invalid, "a checked read fails only on an invalid sequence");
    return 0;
  }
  Check(text == lenient, "a read without invalid sequences is the same checked or not");

  std::string encoded, applied, label;
  bool ascii = true;
  for (int32_t i = 0; i < text.length(); ++i) ascii = ascii && text.charAt(i) < 0x80;
  if (!ConvertToCharset(text, charset, encoding, true, &encoded, &applied, &label)) {
    // Text a charset reads but cannot write back (8-bit bytes under an ASCII label, a one-way
    // vendor mapping such as IBM kanji in ISO-2022-JP) goes out in UTF-8, as signing moves
    // such a part; an ASCII label refuses exactly the 8-bit text.
    Check(!IsAsciiCharset(charset) || !ascii, "ASCII text writes under an ASCII label");
    Check(ConvertToCharset(text, "UTF-8", encoding, true, &encoded, &applied, &label),
          "any text read writes as UTF-8");
  } else {
    Check(!IsAsciiCharset(charset) || ascii, "8-bit text is refused by an ASCII label");
  }
  Check(IsHeaderToken(applied), "the applied transfer encoding is a header token");
  // The encoder ends a body with CR LF so that the boundary line starts a line of its own; that
  // CR LF belongs to the boundary, not to the text, so it is read away when it was added.
  const TransferEncoding written = ParseTransferEncoding(applied);
  icu::UnicodeString again, trimmed;
  Check(ConvertToUnicode(encoded, label, written, &again), "the written part reads");
  const std::string_view e(encoded);
  // Quoted-printable text writes every line end as CR LF, the canonical form of text in mail;
  // and a text that ends with a line end hands it to the boundary line (the encoder completes a
  // final bare CR rather than add a second line end).
  auto canonical = [&](icu::UnicodeString a) {
    if (written == TransferEncoding::kQuotedPrintable) a.findAndReplace(u"\r\n", u"\n");
    if (a.endsWith(u"\r\n")) {
      a.truncate(a.length() - 2);
    } else if (a.endsWith(u"\n") || a.endsWith(u"\r")) {
      a.truncate(a.length() - 1);
    }
    return a;
  };
  auto same = [&](const icu::UnicodeString& a) { return canonical(a) == canonical(text); };
  const bool reads_back =
      same(again) ||
      (e.ends_with("\r\n") &&
       ConvertToUnicode(e.substr(0, e.size() - 2), label, written, &trimmed) && same(trimmed));
  Check(reads_back, "the written part reads back to the same text");
  return 0;
}
