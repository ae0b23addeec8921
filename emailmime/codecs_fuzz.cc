// libFuzzer target for the transfer encodings: decoding any text never fails or reads past it;
// what the encoders write decodes to the same bytes (base64 strictly, quoted-printable in both
// modes, lines of at most 76 characters); and each codec gives the same output however its input
// is cut (the first byte picks the cut). The input read as an encoded UTF-8 body also gets a
// signature spliced in at the cut: whenever the splice is made, it reads exactly as the full
// encoding of the merged text.
#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include "emailmime/charset.h"
#include "emailmime/quoted_printable.h"
#include "fuzz/fuzz_support.h"
#include "platform/base/base64.h"

namespace {

using zfuzz::Check;

bool ShortLines(std::string_view s) {
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find("\r\n", start);
    if (end == std::string_view::npos) end = s.size();
    if (end - start > emailmime::kQpMaxLine) return false;
    start = end + 2;
  }
  return true;
}

// Runs codec.Update over in[0, cut) and in[cut, end), then codec.Finish.
template <class Codec>
std::string InTwo(Codec codec, std::string_view in, size_t cut) {
  std::string out;
  codec.Update(in.substr(0, cut), &out);
  codec.Update(in.substr(cut), &out);
  codec.Finish(&out);
  return out;
}

// Splices a signature into `body` (UTF-8 under `encoding`) at the UTF-16 index that `cut` picks,
// and compares what it made with the full encoding of the merged text.
void CheckSplice(std::string_view body, const char* encoding, size_t cut) {
  using namespace emailmime;
  const TransferEncoding e = ParseTransferEncoding(encoding);
  icu::UnicodeString text;
  bool invalid = false;
  if (!ConvertToUnicode(body, "utf-8", e, &text, &invalid)) return;
  int32_t at = static_cast<int32_t>(cut % (static_cast<size_t>(text.length()) + 1));
  if (at > 0 && at < text.length() && U16_IS_TRAIL(text.charAt(at))) --at;
  const icu::UnicodeString inserted = icu::UnicodeString::fromUTF8("\r\n-- \nJane \xC3\xBC\r\n");
  std::string applied, label;
  BodyEdit edit;
  if (!SpliceEncodedText(body, "utf-8", encoding, text, at, inserted, &edit, &applied, &label))
    return;
  const std::string spliced = ApplyBodyEdit(body, edit);
  icu::UnicodeString merged(text, 0, at);
  merged.append(inserted).append(text, at, text.length() - at);
  std::string full, full_applied, full_label;
  Check(ConvertToCharset(merged, "utf-8", encoding, true, &full, &full_applied, &full_label),
        "a splice is made only where the full encoding keeps the charset");
  Check(applied == full_applied && label == full_label, "splice labels");
  Check(DecodeTransferEncoding(spliced, e) == DecodeTransferEncoding(full, e),
        "a splice reads as the full encoding");
  if (e == TransferEncoding::kQuotedPrintable) Check(ShortLines(spliced), "spliced qp lines");
  std::string strict;
  if (e == TransferEncoding::kBase64) {
    Check(platform::Base64Decode(spliced, &strict, platform::Base64Decoder::Mode::kStrict),
          "spliced base64 has its padding at the end");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emailmime;
  using platform::Base64Decoder;
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t cut = in.empty() ? 0 : data[0] % (in.size() + 1);

  // Base64.
  std::string lenient;
  platform::Base64Decode(in, &lenient);
  Check(InTwo(Base64Decoder(), in, cut) == lenient, "base64 decoding is cut-proof");
  std::string strict;
  if (platform::Base64Decode(in, &strict, Base64Decoder::Mode::kStrict)) {
    Check(strict == lenient, "what strict decoding accepts, lenient decoding reads the same");
  }
  const std::string b64 = platform::Base64Encode(in, 76);
  Check(InTwo(platform::Base64Encoder(76), in, cut) == b64, "base64 encoding is cut-proof");
  std::string back;
  Check(platform::Base64Decode(b64, &back, Base64Decoder::Mode::kStrict) && back == in,
        "base64 round trip");

  // Quoted-printable.
  const std::string qp_decoded = QpDecode(in);
  Check(InTwo(QpDecoder(), in, cut) == qp_decoded, "qp decoding is cut-proof");
  QpDecode(in, QpDecoder::Mode::kHeaderQ);
  const std::string binary = QpEncode(in, QpEncoder::Mode::kBinary);
  Check(ShortLines(binary) && QpDecode(binary) == in, "qp binary round trip");
  Check(InTwo(QpEncoder(QpEncoder::Mode::kBinary), in, cut) == binary, "qp encoding is cut-proof");
  const std::string text = QpEncode(in);
  Check(ShortLines(text), "qp text lines");
  Check(InTwo(QpEncoder(), in, cut) == text, "qp text encoding is cut-proof");
  Check(text.size() <= QpEncoder().MaxEncodedSize(in.size()), "qp size bound");
  // Text mode keeps the text, its line ends made CR LF.
  if (in.find('\r') == std::string_view::npos) {
    std::string crlf;
    for (char c : in) {
      if (c == '\n') crlf.push_back('\r');
      crlf.push_back(c);
    }
    Check(QpDecode(text) == crlf, "qp text round trip");
  }

  // Splicing, into the input as each encoding's body and into what the encoders made of it.
  CheckSplice(in, "quoted-printable", cut);
  CheckSplice(text, "quoted-printable", cut);
  CheckSplice(in, "base64", cut);
  CheckSplice(b64, "base64", cut);
  CheckSplice(in, "8bit", cut);
  return 0;
}
