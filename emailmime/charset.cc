#include "emailmime/charset.h"

#include <algorithm>

#include "emailmime/header_block.h"
#include "emailmime/header_text.h"
#include "emailmime/quoted_printable.h"
#include "platform/base/ascii.h"
#include "platform/base/base64.h"

namespace emailmime {
namespace {

using platform::AsciiEqualsNoCase;

// Longer labels are no charset names; they are refused before ICU sees them.
constexpr size_t kMaxCharsetLabel = 64;
constexpr size_t kBase64Line = 76;

std::string_view CleanLabel(std::string_view label) {
  auto strip = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\0'; };
  while (!label.empty() && strip(label.front())) label.remove_prefix(1);
  while (!label.empty() && strip(label.back())) label.remove_suffix(1);
  return label;
}

bool IsUtf8Label(std::string_view label) {
  return AsciiEqualsNoCase(label, "utf-8") || AsciiEqualsNoCase(label, "utf8");
}

bool HasEightBit(std::string_view bytes) {
  return std::any_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Whether the text has a GB2312 form (EUC-CN, which ICU knows as ibm-1383): only then may
// GB18030 bytes carry the label "gb2312".
bool FitsGb2312(const icu::UnicodeString& text) {
  UErrorCode ec = U_ZERO_ERROR;
  UniqueConverter conv(ucnv_open("ibm-1383", &ec));
  if (U_FAILURE(ec)) return false;
  ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &ec);
  ucnv_fromUChars(conv.get(), nullptr, 0, text.getBuffer(), text.length(), &ec);
  return ec == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(ec);
}

// ICU's own stop callback lets an unmappable default-ignorable character (a soft hyphen, a
// zero-width joiner, a byte order mark) vanish without an error; under the check every character
// must be written or the conversion fails, or a message's own text would lose characters.
void StopOnAnyUnmappable(const void*, UConverterFromUnicodeArgs*, const UChar*, int32_t, UChar32,
                         UConverterCallbackReason, UErrorCode*) {}

// Whether the charset writes CR and LF as bytes of their own, as every ASCII-based charset does
// (its smallest character is one byte); false for UTF-16 and UTF-32 in any byte order.
bool LineEndsAreBytes(std::string_view charset) {
  UniqueConverter conv = OpenConverter(charset);
  return conv == nullptr || ucnv_getMinCharSize(conv.get()) == 1;
}

}  // namespace

UniqueConverter OpenConverter(std::string_view charset) {
  std::string_view label = CleanLabel(charset);
  if (label.size() > kMaxCharsetLabel) return nullptr;
  std::string name = label.empty() ? std::string("US-ASCII") : std::string(label);
  if (AsciiEqualsNoCase(name, "gb2312")) name = "GB18030";
  UErrorCode ec = U_ZERO_ERROR;
  UniqueConverter conv(ucnv_open(name.c_str(), &ec));
  // Warnings (U_AMBIGUOUS_ALIAS_WARNING and the like) leave a working converter.
  if (U_FAILURE(ec)) return nullptr;
  return conv;
}

bool IsAsciiCharset(std::string_view charset) {
  std::string_view label = CleanLabel(charset);
  return label.empty() || AsciiEqualsNoCase(label, "us-ascii") ||
         AsciiEqualsNoCase(label, "ascii") || AsciiEqualsNoCase(label, "ansi_x3.4-1968") ||
         AsciiEqualsNoCase(label, "us");
}

TransferEncoding ParseTransferEncoding(std::string_view value, bool* known) {
  const std::string token = FieldValueToken(value);
  bool is_known = true;
  TransferEncoding e = TransferEncoding::kIdentity;
  if (token == "quoted-printable") {
    e = TransferEncoding::kQuotedPrintable;
  } else if (token == "base64") {
    e = TransferEncoding::kBase64;
  } else {
    is_known = token.empty() || token == "7bit" || token == "8bit" || token == "binary";
  }
  if (known != nullptr) *known = is_known;
  return e;
}

std::string DecodeTransferEncoding(std::string_view body, TransferEncoding encoding) {
  switch (encoding) {
    case TransferEncoding::kQuotedPrintable:
      return QpDecode(body);
    case TransferEncoding::kBase64: {
      std::string out;
      platform::Base64Decode(body, &out);
      return out;
    }
    case TransferEncoding::kIdentity:
      break;
  }
  return std::string(body);
}

std::string EncodeTransferEncoding(std::string_view bytes, TransferEncoding encoding) {
  std::string out;
  switch (encoding) {
    case TransferEncoding::kQuotedPrintable:
      out = QpEncode(bytes);
      break;
    case TransferEncoding::kBase64:
      out = platform::Base64Encode(bytes, kBase64Line);
      break;
    case TransferEncoding::kIdentity:
      out.assign(bytes);
      break;
  }
  if (!out.empty() && !out.ends_with("\r\n")) {
    // A bare CR or LF at the end is a line end already; complete it rather than add a second.
    if (out.back() == '\r') {
      out += '\n';
    } else if (out.back() != '\n') {
      out += "\r\n";
    }
  }
  return out;
}

bool ConvertUnencodedDataToUnicode(std::string_view charset, std::string_view bytes,
                                   icu::UnicodeString* out, bool* invalid) {
  if (invalid != nullptr) *invalid = false;
  std::string_view label = CleanLabel(charset);
  if (IsUtf8Label(label) || (IsAsciiCharset(label) && HasEightBit(bytes))) {
    const bool valid = IsValidUtf8(bytes);
    if (valid || IsUtf8Label(label)) {
      if (!valid && invalid != nullptr) {
        *invalid = true;
        return false;
      }
      *out = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), bytes.size()));
      return true;
    }
    label = "windows-1252";
  }
  UniqueConverter conv = OpenConverter(label);
  if (conv == nullptr) return false;
  UErrorCode ec = U_ZERO_ERROR;
  if (invalid != nullptr) {
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &ec);
    if (U_FAILURE(ec)) return false;
  }
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), conv.get(), ec);
  if (U_FAILURE(ec)) {
    if (invalid != nullptr) *invalid = true;
    return false;
  }
  *out = std::move(text);
  return true;
}

bool UnicodeToCharset(const icu::UnicodeString& text, std::string_view charset, bool with_check,
                      std::string* out) {
  std::string_view label = CleanLabel(charset);
  if (IsUtf8Label(label)) {
    // Every code point has a UTF-8 form; an unpaired surrogate is the one thing that has none.
    std::string utf8;
    text.toUTF8String(utf8);
    if (with_check && utf8.find("\xEF\xBF\xBD") != std::string::npos &&
        text.indexOf(char16_t(0xFFFD)) < 0) {
      return false;
    }
    *out = std::move(utf8);
    return true;
  }
  UniqueConverter conv = OpenConverter(label);
  if (conv == nullptr) return false;
  UErrorCode ec = U_ZERO_ERROR;
  if (with_check) {
    ucnv_setFromUCallBack(conv.get(), StopOnAnyUnmappable, nullptr, nullptr, nullptr, &ec);
    if (U_FAILURE(ec)) return false;
  }
  const int32_t need =
      ucnv_fromUChars(conv.get(), nullptr, 0, text.getBuffer(), text.length(), &ec);
  if (ec != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(ec)) return false;
  std::string bytes(static_cast<size_t>(need), '\0');
  ec = U_ZERO_ERROR;
  ucnv_resetFromUnicode(conv.get());
  ucnv_fromUChars(conv.get(), bytes.data(), need, text.getBuffer(), text.length(), &ec);
  // U_STRING_NOT_TERMINATED_WARNING is expected: the length is carried, not a NUL.
  if (U_FAILURE(ec)) return false;
  *out = std::move(bytes);
  return true;
}

bool ConvertToUnicode(std::string_view body, std::string_view charset, TransferEncoding encoding,
                      icu::UnicodeString* out, bool* invalid) {
  if (encoding == TransferEncoding::kIdentity)
    return ConvertUnencodedDataToUnicode(charset, body, out, invalid);
  return ConvertUnencodedDataToUnicode(charset, DecodeTransferEncoding(body, encoding), out,
                                       invalid);
}

bool ConvertToCharset(const icu::UnicodeString& text, std::string_view charset,
                      std::string_view encoding, bool with_check, std::string* body,
                      std::string* applied, std::string* label) {
  std::string bytes;
  if (!UnicodeToCharset(text, charset, with_check, &bytes)) return false;
  if (label != nullptr) {
    *label = std::string(CleanLabel(charset));
    if (AsciiEqualsNoCase(*label, "gb2312") && !FitsGb2312(text)) *label = "GB18030";
  }
  TransferEncoding e = ParseTransferEncoding(encoding);
  // In UTF-16 or UTF-32 a CR or LF byte is half of some character: text-mode quoted-printable
  // would turn it into a line end and corrupt the text, and unencoded such text is no line text
  // at all (NULs, no CR LF lines). Quoted-printable then encodes every byte alike, and no
  // encoding becomes base64.
  const bool wide = !LineEndsAreBytes(charset);
  if (wide && e == TransferEncoding::kIdentity) e = TransferEncoding::kBase64;
  if (wide && e == TransferEncoding::kQuotedPrintable) {
    *body = QpEncode(bytes, QpEncoder::Mode::kBinary);
    if (!body->empty()) *body += "\r\n";  // binary output never ends with a line end
  } else {
    *body = EncodeTransferEncoding(bytes, e);
  }
  switch (e) {
    case TransferEncoding::kQuotedPrintable:
      *applied = "quoted-printable";
      break;
    case TransferEncoding::kBase64:
      *applied = "base64";
      break;
    case TransferEncoding::kIdentity:
      *applied = HasEightBit(bytes) ? "8bit" : "7bit";
      break;
  }
  return true;
}

bool IsHeaderToken(std::string_view value) {
  if (value.empty() || value.size() > kMaxCharsetLabel) return false;
  constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
  return std::all_of(value.begin(), value.end(), [&](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && kSpecials.find(c) == std::string_view::npos;
  });
}

}  // namespace emailmime
