// libFuzzer target for the reply and forward header search and the picture readers: any bytes,
// read as UTF-16 text (plain and HTML) and as a picture file. The search ends with a position
// inside the text (or -1) that never splits a surrogate pair; the readers never read past the
// bytes and, when they tell a size, tell the same one through GetImageSize.
#include <cstdint>
#include <string>
#include <string_view>

#include "emailmime/image_info.h"
#include "emailmime/reply_search.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emailmime;
  using zfuzz::Check;
  static const ReplyMarkers markers({u"=== Reply ===", u""}, {{u"Op", u"om", u"schreef"}});
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  for (BodyKind kind : {BodyKind::kPlain, BodyKind::kHtml}) {
    const int32_t at = FindReplyHeader(text, kind, markers);
    Check(at >= -1 && at <= static_cast<int32_t>(text.size()), "position inside the text");
    if (at > 0 && at < static_cast<int32_t>(text.size()))
      Check(!((text[at] & 0xFC00) == 0xDC00 && (text[at - 1] & 0xFC00) == 0xD800),
            "no split surrogate pair");
  }
  const std::span<const uint8_t> bytes(data, size);
  ImageSize any, own;
  const bool told = GetImageSize(bytes, &any);
  bool read = false;
  switch (DetectImageType(bytes)) {
    case kImageGif:
      read = GetGIFSize(bytes, &own);
      break;
    case kImagePng:
      read = GetPNGSize(bytes, &own);
      break;
    case kImageBmp:
      read = GetBMPSize(bytes, &own);
      break;
    case kImageJpeg:
      read = GetJPegSize(bytes, &own);
      break;
    case kImageUnknown:
      break;
  }
  Check(told == read, "GetImageSize answers as the format's reader");
  if (told) Check(any.width == own.width && any.height == own.height, "the same size");
  return 0;
}
