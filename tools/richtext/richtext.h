// Rich text without the platform's mail client: HTML -> CD records (authoring), CD records ->
// HTML and plain text (viewing, Internet mail), and the note items that hold them (`Body` in
// segments, `$Fonts`). The tools use it for `zoza config import/export` of rich-text signature
// items, `zoza sign --richtext`, `zoza show`, and the export of rich-text messages as MIME.
//
// HTML is parsed by gumbo (an HTML5 parser: broken markup is repaired the way browsers do); this
// unit only maps the parsed tree to records:
//
//   HTML                                   records
//   p, div, h1-h6, li, blockquote, ...     CDPARAGRAPH (+ CDPABDEFINITION/CDPABREFERENCE when the
//                                          alignment or left margin changes)
//   br, line ends inside pre               NUL inside the CDTEXT text
//   b/strong, i/em, u, s/strike/del,       CDTEXT font attributes
//   sup, sub; font face/size/color and
//   style font-family/font-size/color
//   a href                                 CDBEGINRECORD(0xFFAD), CDHOTSPOTBEGIN (type URL, the URL
//                                          as its data), CDRESOURCE (URL), runs, CDHOTSPOTEND,
//                                          CDENDRECORD
//   table/tr/td/th (colspan, rowspan)      CDTABLEBEGIN, CDTABLECELL + the cell's paragraphs per
//                                          cell, CDTABLEEND (at most 256 rows and columns: cells
//                                          past that become paragraphs after the table)
//   img (data: URI, or bytes that the      CDGRAPHIC, CDIMAGEHEADER, CDIMAGESEGMENT per 10240
//   caller's loader finds), GIF/JPEG/BMP   bytes; other pictures become their alt text
//   details + summary                      a reply section as a client writes it above quoted
//                                          history: CDPARAGRAPH, CDPABDEFINITION, CDPABREFERENCE,
//                                          an empty CDTEXT, CDBEGINRECORD(0xFFAD), CDHOTSPOTBEGIN
//                                          type 12, CDBEGINRECORD(0xFFAC), CDBAR (the summary as
//                                          title), CDENDRECORD(0xFFAC), the content,
//                                          CDHOTSPOTEND, CDENDRECORD(0xFFAD)
//   any element of class "forward-header"  CDBEGINRECORD(0xFF85), its text as one run
//                                          ("----- Forwarded by ..."), CDENDRECORD(0xFF85)
// Template commands (`!image`, `!field`, ...) are text like any other and stay in the runs, where
// signature expansion finds them.
//
// Faces: serif, sans-serif and monospace map to the fixed faces 0, 1 and 4; any other family gets
// an entry of the document's font table from ID 5 on. Colours map to the nearest of the 16 palette
// colours.
//
// Viewing goes the other way and writes the same HTML vocabulary, so that HTML written by
// RichTextToHtml converts back to the same records (and HTML -> rich text -> HTML is stable after
// one pass). Records it does not know are skipped; a stream that cannot be walked (a length past
// the end) gives what was read before it and ERR_ODS_SHORT/ERR_ODS_BAD.
//
// Limits (hostile HTML): input over kMaxHtmlBytes, or markup whose nesting would make the parser's
// work grow past kMaxHtmlNesting open elements or kMaxHtmlParseWork steps, is refused
// (ERR_ODS_TOO_LARGE); elements nested deeper than kMaxHtmlDepth keep their text but lose their
// formatting and structure; no record is longer than its length field allows (long text is split
// into several runs of the same font).
//
// Namespace rtconv: the extension's own rich-text engine (RichText/) is `richtext`.
//
// Thread-safety: the functions keep no state and may run in parallel on different inputs. Note
// handles are used by one thread at a time. Lifetimes: nothing is kept after a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/ods/cd_text.h"

namespace rtconv {

inline constexpr size_t kMaxHtmlBytes = 32u * 1024 * 1024;
inline constexpr int kMaxHtmlDepth = 200;
inline constexpr size_t kMaxHtmlNesting = 5000;
// Tags times the elements open at each: the parser's scope checks (see html_to_rt.cc).
inline constexpr uint64_t kMaxHtmlParseWork = 200'000'000;
// Text bytes per CDTEXT record that the converter writes (the WORD length must hold 8 + this).
inline constexpr size_t kMaxRunTextBytes = 32000;
// Picture bytes per CDIMAGESEGMENT.
inline constexpr size_t kImageSegmentBytes = 10240;
// A Body item holds at most this many bytes of records unless one record alone is larger; records
// are never split across items.
inline constexpr size_t kBodySegmentBytes = 40000;

inline constexpr std::string_view kFontsItem = "$Fonts";
// The class that marks a forward header in HTML (the text a client writes above forwarded mail).
inline constexpr std::string_view kForwardHeaderClass = "forward-header";

// A document as records: the stream (records only, no type word) and its font table.
struct Document {
  std::vector<platform::BYTE> records;
  std::vector<platform::CDFACE> fonts;
};

struct HtmlOptions {
  // Finds the bytes of a picture that is not a data: URI (a file beside the HTML, a cid: part).
  // False when it has none. Null: only data: URIs give pictures.
  std::function<bool(std::string_view src, std::string* bytes)> load_image;
};

struct HtmlReport {
  size_t images = 0;           // pictures written as image records
  size_t images_dropped = 0;   // pictures that could not be (unknown format, not found, too big)
  bool depth_limited = false;  // kMaxHtmlDepth cut formatting somewhere
  bool table_limited = false;  // a table had more than 256 rows or columns
};

// HTML (UTF-8; a fragment or a whole document) -> records. out->records is replaced; faces are
// added to out->fonts, and faces already there are reused by name (so that several items of one
// document share its font table).
// ERR_ODS_TOO_LARGE above kMaxHtmlBytes; ERR_MEMORY when the parser fails.
[[nodiscard]] platform::STATUS HtmlToRichText(std::string_view html, const HtmlOptions& options,
                                              Document* out, HtmlReport* report = nullptr);

// Plain text (UTF-8) -> records: one paragraph per line, in the default font.
void TextToRichText(std::string_view text, Document* out);

// A picture met while rendering records.
struct Picture {
  platform::WORD type = 0;  // CDIMAGETYPE_*
  platform::WORD width = 0, height = 0;
  std::string bytes;
  std::string content_id;  // without angle brackets; set with ImageLinks::kContentId
  std::string mime_type;   // "image/gif", ...
};

enum class ImageLinks {
  kDataUri,    // <img src="data:...">: self-contained HTML (viewing, configuration export)
  kContentId,  // <img src="cid:..."> and the picture in HtmlResult::pictures (Internet mail)
};

struct HtmlResult {
  std::string html;  // a fragment: the body's content, no html/head/body
  std::string text;  // the same as plain text, lines ended by LF
  std::vector<Picture> pictures;
};

// Records -> HTML and plain text. `content_id_domain` is the part after "@" of content IDs.
// Returns ERR_ODS_SHORT/ERR_ODS_BAD for a stream that breaks off (what came before is rendered).
[[nodiscard]] platform::STATUS RichTextToHtml(const Document& doc, ImageLinks links,
                                              HtmlResult* out,
                                              std::string_view content_id_domain = "zoza.local");

// ---- note items ----

// Replaces every item `name` of the note by the records in items of at most kBodySegmentBytes
// (whole records each; none empty), and `$Fonts` by the font table (removed when there is none).
[[nodiscard]] platform::STATUS WriteRichTextItems(platform::NOTEHANDLE note, std::string_view name,
                                                  const Document& doc);

// Reads every TYPE_COMPOSITE item `name` of the note, in order, and `$Fonts`.
// ERR_ITEM_NOT_FOUND when there is no such item; ERR_ITEM_TYPE when one is not rich text;
// ERR_ODS_* for a damaged font table.
[[nodiscard]] platform::STATUS ReadRichTextItems(platform::NOTEHANDLE note, std::string_view name,
                                                 Document* out);

// True when the note has an item `name` of type TYPE_COMPOSITE.
bool HasRichTextItem(platform::NOTEHANDLE note, std::string_view name);

}  // namespace rtconv
