// Log texts are the system's own, misspellings included ("lestahnor"): keep them letter for
// letter.
#include "RichText/expand.h"

#include <algorithm>
#include <string>

#include "emailmime/image_info.h"
#include "emailmime/inline_images.h"
#include "extmngr/log.h"
#include "extmngr/template_context.h"
#include "parser/parser.h"
#include "platform/base/ascii.h"
#include "platform/ods/cd_records.h"
#include "platform/text/translate.h"

namespace richtext {
using namespace platform;
using zodi::LogLine;

namespace {

// The opening text of an image placeholder. It is followed by decimal digits and ">>".
// kPlaceholderOpenLength must equal its seven characters, because both indexOf and the digit scan
// start from that length.
constexpr char16_t kPlaceholderOpen[] = u"<<image";
constexpr int32_t kPlaceholderOpenLength = 7;
// Image segments carry at most this many bytes each.
constexpr size_t kImageSegmentBytes = 10240;

// Expands `text` for the message; true when the expansion changed it. *data receives where
// message data stands in the result.
// `images` (may be null) receives the pictures of its `!image` commands.
bool Expand(const SignatureCopy& copy, icu::UnicodeString* text, parser::LiteralSpans* data,
            emailmime::BinaryData* images = nullptr) {
  // A copy of the input, compared after the scan so that the text counts as changed even when
  // FINDCOMMAND reports no command.
  const icu::UnicodeString before = *text;
  const bool found =
      parser::FINDCOMMAND(copy.context, copy.note, *text, parser::TextFormat::kRichText, images,
                          copy.context != nullptr ? copy.context->ldap : nullptr, data);
  // The pass limit stops a scan that still changed the text: it is written as it stands.
  return found || *text != before;
}

// The LMBCS text of a record's text field after expansion, or false when it holds no command.
bool ExpandField(const SignatureCopy& copy, std::string_view lmbcs, bool url, std::string* out) {
  // Record fields are LMBCS while the scanner works on UTF-16, so the field is converted in here
  // and converted back after expansion.
  icu::UnicodeString text = LmbcsToUnicode(lmbcs);
  parser::LiteralSpans data;
  if (!Expand(copy, &text, &data)) return false;
  // Encoding happens after expansion because only then are the data spans known. The template's
  // own characters, such as '/' or '?', stay as written.
  if (url) PercentEncodeData(&text, data);
  *out = UnicodeToLmbcs(text);
  return true;
}

// The picture of an image list entry as an image record takes it: a GIF, JPEG or BMP whose size
// in pixels fits the record. Anything else gets an RtImage without data, which writes nothing:
// the command's placeholder goes, and no text stands in for the picture.
RtImage ToRtImage(const emailmime::BinaryDataStruct& entry) {
  // Returned unchanged (empty data, type 0) for every rejected picture; ParseCDText tests
  // data.empty() to leave such a picture out.
  RtImage image;
  // A view into the list entry's bytes, so the RtImage is usable only while the BinaryData it came
  // from is alive.
  const auto bytes =
      std::span(reinterpret_cast<const BYTE*>(entry.data->data()), entry.data->size());
  WORD type = 0;
  switch (emailmime::DetectImageType(bytes)) {
    case emailmime::kImageGif:
      type = CDIMAGETYPE_GIF;
      break;
    case emailmime::kImageJpeg:
      type = CDIMAGETYPE_JPEG;
      break;
    case emailmime::kImageBmp:
      type = CDIMAGETYPE_BMP;
      break;
    default:
      LogLine(1, "RichText::ParseCDText-picture of a type rich text does not hold (GIF, JPEG, BMP)",
              0, 0);
      return image;
  }
  emailmime::ImageSize size;
  // Width and height must fit the record's WORD fields. A picture 70000 pixels wide is refused
  // here rather than cut down by the casts below.
  if (!emailmime::GetImageSize(bytes, &size) || size.width > 0xFFFF || size.height > 0xFFFF) {
    LogLine(1, "RichText::ParseCDText-picture whose size cannot be read", 0, 0);
    return image;
  }
  image.data = bytes;
  image.type = type;
  image.width = static_cast<WORD>(size.width);
  image.height = static_cast<WORD>(size.height);
  return image;
}

// The only bytes PercentEncodeData leaves as they are: ASCII letters, digits, '-', '.', '_' and
// '~'.
bool IsUnreserved(unsigned char c) {
  return IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

std::vector<RunPiece> SplitAtImagePlaceholders(const icu::UnicodeString& text,
                                               const parser::LiteralSpans& data,
                                               const RtImageLookup& images) {
  std::vector<RunPiece> pieces;
  int32_t piece_start = 0;
  // With no lookup, no search is made and the whole text becomes a single piece.
  int32_t at = images ? text.indexOf(kPlaceholderOpen, kPlaceholderOpenLength, 0) : -1;
  while (at >= 0) {
    int32_t end = at + kPlaceholderOpenLength;
    int number = 0;
    // The read stops once the number reaches 100000, so at most six digits are taken. If more
    // digits follow, the next character is not '>', and the placeholder is not closed.
    while (end < text.length() && IsAsciiDigit(text.charAt(end)) && number < 100000) {
      number = number * 10 + (text.charAt(end) - u'0');
      ++end;
    }
    // A closed placeholder needs at least one digit and ">>" directly after the digits;
    // "<<image>>" and "<<image1>" both fail here.
    const bool closed = end > at + kPlaceholderOpenLength && end + 1 < text.length() &&
                        text.charAt(end) == u'>' && text.charAt(end + 1) == u'>';
    const RtImage* image = nullptr;
    // The range from the first '<' to just past the closing ">>" is checked against the data
    // spans. Overlapping by a single character, as with a span covering only the last '>', keeps
    // the placeholder as text.
    if (closed && !data.Overlaps(static_cast<size_t>(at), static_cast<size_t>(end + 2))) {
      image = images(number);
    }
    if (image == nullptr) {
      // The search resumes one character on, so a placeholder that starts inside the rejected text
      // is still found.
      at = text.indexOf(kPlaceholderOpen, kPlaceholderOpenLength, at + 1);
      continue;
    }
    // Text before a picture is added only when it is non-empty, so "<<image1>><<image1>>" gives
    // two picture pieces with no text piece between them.
    if (at > piece_start)
      pieces.push_back({icu::UnicodeString(text, piece_start, at - piece_start)});
    pieces.push_back({icu::UnicodeString(), image});
    // The next text piece starts just after the closing ">>".
    piece_start = end + 2;
    at = text.indexOf(kPlaceholderOpen, kPlaceholderOpenLength, piece_start);
  }
  // The tail after the last picture, or the whole text when no placeholder matched.
  if (piece_start < text.length()) pieces.push_back({icu::UnicodeString(text, piece_start)});
  return pieces;
}

void PercentEncodeData(icu::UnicodeString* text, const parser::LiteralSpans& data) {
  const auto& spans = data.spans();
  // Walked backwards so that, with spans in ascending order, the longer encoded text of one span
  // does not move the offsets of the spans still to be done.
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    // Offsets are clamped to the text's length, so a span reaching past the end encodes only up to
    // the end.
    const int32_t begin = static_cast<int32_t>(std::min<size_t>(it->first, text->length()));
    const int32_t end = static_cast<int32_t>(std::min<size_t>(it->second, text->length()));
    std::string utf8;
    // Encoding works per UTF-8 byte, so 'é' becomes %C3%A9.
    text->tempSubStringBetween(begin, end).toUTF8String(utf8);
    std::string encoded;
    for (unsigned char c : utf8) {
      if (IsUnreserved(c)) {
        encoded += static_cast<char>(c);
      } else {
        encoded += '%';
        // Every other byte becomes '%' followed by two hex digits; for example, '&' (0x26) becomes
        // %26.
        AppendHexByte(&encoded, c);
      }
    }
    text->replaceBetween(begin, end, icu::UnicodeString::fromUTF8(encoded));
  }
}

void ParseCDText(RichText* rt, const SignatureCopy& copy, std::span<const BYTE> record) {
  // Once an earlier record has failed, nothing more is written to this RichText.
  if (rt->error()) return;
  CdTextRecord run;
  // A run that cannot be read sets the error flag instead of being copied.
  if (ReadCdText(record, &run) != NOERROR) {
    LogLine(1, "RichText::ParseCDText-damaged text run in the signature", 0, 0);
    rt->SetError();
    return;
  }
  icu::UnicodeString text = LmbcsToUnicode(run.text);
  parser::LiteralSpans data;
  emailmime::BinaryData pictures;
  // When there is no command, the record is copied with only its font moved through the map.
  if (!Expand(copy, &text, &data, &pictures)) {
    rt->CopyCDTextRecord(record, copy.fonts);
    return;
  }
  // The run's face id is mapped into the message's merged font table, and every written piece uses
  // that face.
  const FONTID font = copy.fonts(run.cd.FontID);
  // An expansion to nothing still leaves an empty run in the run's font.
  if (text.isEmpty()) {
    rt->WriteEmptyStringBack(font);
    return;
  }
  std::vector<RtImage> images;
  // List entries are numbered from 1. Every entry gets an RtImage, even one without data, so that
  // placeholder numbers still match their positions.
  for (size_t n = 1; n <= pictures.count(); ++n) images.push_back(ToRtImage(*pictures.image(n)));
  // Captures `images` by reference and is used only while this function runs. Numbers outside
  // 1..size give null, so those placeholders stay text.
  const RtImageLookup lookup = [&images](int n) -> const RtImage* {
    return n >= 1 && static_cast<size_t>(n) <= images.size() ? &images[n - 1] : nullptr;
  };
  for (const RunPiece& piece : SplitAtImagePlaceholders(text, data, lookup)) {
    if (piece.image != nullptr) {
      // A picture left out (logged above) takes its placeholder with it.
      if (!piece.image->data.empty()) InsertImageIntoRichTextStream(rt, *piece.image);
    } else {
      rt->WriteNewContents(font, piece.text);
    }
  }
}

void ParseHotSpotText(RichText* rt, const SignatureCopy& copy, std::span<const BYTE> record) {
  if (rt->error()) return;
  CdHotspotBeginRecord hotspot;
  // A hotspot that cannot be read sets the error flag and writes nothing.
  if (ReadCdHotspotBegin(record, &hotspot) != NOERROR) {
    LogLine(1, "RichText::ParseHotSpotText-damaged hotspot in the signature", 0, 0);
    rt->SetError();
    return;
  }
  std::string expanded;
  // A hotspot without data has nothing to expand; it is logged here and copied unchanged below.
  if (hotspot.data.empty()) {
    LogLine(0, "ParseHotSpotText-ContentBuffer lestahnor 0 = %d", 0, 0, 0);
  } else if (ExpandField(copy, hotspot.data, hotspot.cd.Type == HOTSPOTREC_TYPE_URL, &expanded)) {
    // The record is rebuilt from its fixed part, the expanded data and the bytes that followed the
    // data, so the trailing bytes are kept.
    rt->Append([&](std::vector<BYTE>* out) {
      return AppendCdHotspotBegin(hotspot.cd, expanded, hotspot.rest, out);
    });
    // A failed append shows up as the error flag. The function returns either way, so the original
    // record is not copied as well.
    if (rt->error()) {
      LogLine(1, "RichText::ParseHotSpotText(4) Failed to allocate Buffer", 0, 0);
    } else {
      LogLine(0, "RichText::ParseHotSpotText written back text %s", 0, 0,
              LmbcsToUtf8(expanded).c_str());
    }
    return;
  }
  // Reached when the data is empty or holds no command.
  rt->CopyCDRecord(record);
}

void ParseURLText(RichText* rt, const SignatureCopy& copy, std::span<const BYTE> record) {
  if (rt->error()) return;
  CdResourceRecord link;
  if (ReadCdResource(record, &link) != NOERROR) {
    // A link that cannot be read sets the error flag and writes nothing.
    LogLine(1, "RichText::ParseURLText-damaged link in the signature", 0, 0);
    rt->SetError();
    return;
  }
  std::string expanded;
  if (link.first.empty()) {
    LogLine(0, "ParseURLText-ContentBuffer lestahnor 0 = %d", 0, 0, 0);
  } else if (ExpandField(copy, link.first, /*url=*/true, &expanded)) {
    rt->Append([&](std::vector<BYTE>* out) {
      // The server hint, file hint and remaining bytes are written back unchanged after the
      // expanded URL.
      return AppendCdResource(link.cd, expanded, link.server_hint, link.file_hint, link.rest, out);
    });
    if (rt->error()) {
      LogLine(1, "RichText::ParseURLText(4) Failed to allocate Buffer", 0, 0);
    } else {
      LogLine(0, "RichText::ParseURLText written back text %s", 0, 0,
              LmbcsToUtf8(expanded).c_str());
    }
    return;
  }
  // Reached when the URL is empty or holds no command.
  rt->CopyCDRecord(record);
}

void InsertImageIntoRichTextStream(RichText* rt, const RtImage& image) {
  // An image without data writes nothing at all, not even the graphic record.
  if (image.data.empty()) {
    LogLine(1, "InsertImageIntoRichTextStream-NULL Pointer passed in", 0, 0);
    return;
  }
  const CDGRAPHIC graphic;
  // The graphic record comes first, then the header, then the segments; the header's SegCount must
  // equal the number of segments appended below.
  rt->Append([&](std::vector<BYTE>* out) { return CdAppendFixed(graphic, out); });
  CDIMAGEHEADER header;
  header.ImageType = image.type;
  header.Width = image.width;
  header.Height = image.height;
  header.ImageDataSize = static_cast<DWORD>(image.data.size());
  // Ceiling division: 25000 bytes gives (25000 + 10239) / 10240 = 3 segments, and 10240 bytes
  // gives 1.
  header.SegCount =
      static_cast<DWORD>((image.data.size() + kImageSegmentBytes - 1) / kImageSegmentBytes);
  rt->Append([&](std::vector<BYTE>* out) { return CdAppendFixed(header, out); });
  // Each segment takes the next 10240 bytes or whatever remains, so 25000 bytes split into 10240,
  // 10240 and 4520.
  for (size_t at = 0; at < image.data.size(); at += kImageSegmentBytes) {
    const std::span<const BYTE> segment =
        image.data.subspan(at, std::min(kImageSegmentBytes, image.data.size() - at));
    rt->Append([&](std::vector<BYTE>* out) { return AppendCdImageSegment(segment, out); });
  }
}

}  // namespace richtext
