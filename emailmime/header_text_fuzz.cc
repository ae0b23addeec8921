// libFuzzer target for header texts: decoding any value gives UTF-8; what the encoder writes
// decodes to the same text; a mailbox written into a header never carries a line end (it would
// start a header line of its own); structured values and dates parse without reading past their
// text, and a date that parses prints as one that parses to the same time.
//
// The first byte picks the fallback charset and the column the encoded text starts at.
#include <cstdint>
#include <string>
#include <string_view>

#include "emailmime/header_block.h"
#include "emailmime/header_text.h"
#include "emailmime/rfc822_date.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace emailmime;
using zfuzz::Check;

std::string Unfold(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

void CheckEncodingRoundTrip(const std::string& utf8, size_t used) {
  const std::string encoded = EncodeHeaderText(utf8, used, "\r\n");
  Check(DecodeHeaderText(Unfold(encoded), "") == utf8, "encoded text decodes to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kCharsets[] = {
      "", "big5", "iso-8859-1", "utf-8", "GB2312", "iso-2022-jp", "no-such-1", "windows-1252"};
  const std::string_view fallback = kCharsets[data[0] % std::size(kCharsets)];
  const size_t used = data[0] % 40;
  const std::string_view value(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string decoded = DecodeHeaderText(value, fallback);
  Check(IsValidUtf8(decoded), "decoded text is UTF-8");
  CheckEncodingRoundTrip(decoded, used);
  if (IsValidUtf8(value)) CheckEncodingRoundTrip(std::string(value), used);

  for (const std::string& mailbox : SplitAddressList(value)) {
    AddrSpecOf(mailbox);
    const std::string written = EncodeMailbox(DecodeHeaderText(mailbox, fallback));
    Check(written.find_first_of("\r\n") == std::string::npos, "no line end in a mailbox");
  }

  ParseContentType(value);
  FieldValueToken(value);
  FieldParameter(value, "name");

  platform::TIMEDATE td;
  if (ParseRfc822Date(value, &td)) {
    const std::string text = FormatRfc822Date(td);
    platform::TIMEDATE again;
    Check(ParseRfc822Date(text, &again) && again == td, "a printed date reads back");
  }
  return 0;
}
