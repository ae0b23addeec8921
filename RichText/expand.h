// Template expansion in the records of a rich-text signature: text runs, hotspot texts and link
// (URL resource) records are expanded per message by the template scanner (format 0) and written
// again; the pictures that `!image` commands put into a run (read once per signature cache, their
// type told by their bytes and their size read by the bounds-checked readers of
// emailmime/image_info.h) are written as image records where the run names them.
//
// Message data in these records. The scanner hands out where message data landed in the expanded
// text (parser::FINDCOMMAND's data spans), and this Part uses them twice:
//   - in a URL (a link resource, a URL hotspot) the data is percent-encoded, so a value can never
//     add a query parameter, a fragment or another scheme to the administrator's link;
//   - an image placeholder "<<image%d>>" counts only where the template put it: the same text in
//     message data is text.
// Only the variable data that a record defines as its text is expanded (a hotspot's data, a link's
// URL); whatever the record carries after it is kept as it is.
//
// Thread-safety: on the message's thread, with the message's template context.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include <unicode/unistr.h>

#include "RichText/rich_text.h"
#include "parser/template_scan.h"
#include "platform/base/types.h"

namespace zodi {
struct TemplateContext;
}

namespace richtext {

// A picture for a text run: its bytes, its type (CDIMAGETYPE_GIF, _JPEG, _BMP) and its size in
// pixels as the image readers found it.
struct RtImage {
  std::span<const BYTE> data;
  WORD type = 0;
  WORD width = 0;
  WORD height = 0;
};

// The pictures of one run's expansion by number (1, 2, ...): null for a number it does not hold.
using RtImageLookup = std::function<const RtImage*(int number)>;

// What expanding a signature's records needs.
struct SignatureCopy {
  platform::NOTEHANDLE note = platform::NULLHANDLE;  // the message the commands read
  zodi::TemplateContext* context = nullptr;          // its result cache and LDAP (may be null)
  FontMap fonts;                                     // where the signature's faces went
};

// A piece of an expanded run: text, or (when `image` is set) the picture at a placeholder.
struct RunPiece {
  icu::UnicodeString text;
  const RtImage* image = nullptr;
};

// Cuts an expanded run at its image placeholders, left to right, so that every picture of the run
// is kept, in the order the text names them. A placeholder that lies (even in part) in message
// data, or names a number that `images` does not hold (or `images` is empty), is left as text.
// Empty text pieces are left out.
std::vector<RunPiece> SplitAtImagePlaceholders(const icu::UnicodeString& text,
                                               const parser::LiteralSpans& data,
                                               const RtImageLookup& images);

// Percent-encodes (UTF-8, every byte outside A-Z a-z 0-9 - . _ ~) the characters of `text` that
// lie in `data`; the rest of the text is left as it is.
void PercentEncodeData(icu::UnicodeString* text, const parser::LiteralSpans& data);

// A text run of the signature (with text): expanded and written in its own font (moved by the
// font map); copied unchanged apart from its font when it holds no command; an empty run when the
// expansion is empty.
void ParseCDText(RichText* rt, const SignatureCopy& copy, std::span<const BYTE> record);
// A hotspot begin record with data: its data expanded (percent-encoding data in a URL hotspot).
void ParseHotSpotText(RichText* rt, const SignatureCopy& copy, std::span<const BYTE> record);
// A URL resource record with a URL: the URL expanded, data in it percent-encoded.
void ParseURLText(RichText* rt, const SignatureCopy& copy, std::span<const BYTE> record);

// Writes a picture as a graphic record, an image header and image segments of at most 10240
// bytes each.
void InsertImageIntoRichTextStream(RichText* rt, const RtImage& image);

}  // namespace richtext
