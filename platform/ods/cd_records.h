// The CD records that rich text is built from, each with its stored layout. Offsets count from
// the start of the record (its header included); all numbers are little-endian. The stream rules
// (header forms, padding, zero lengths) are in platform/ods/cd.h.
//
// Reading: each Read* function takes a span that starts at the record (the rest of the stream
// may follow; the header's length bounds the record) and fails with
//   ERR_ODS_SHORT  when the span ends before the record does (a cut record),
//   ERR_ODS_BAD    when the record is not of the expected kind (signature or header form) or
//                  contradicts itself (a length shorter than its fixed part, counts that point
//                  past its end).
// Bytes that a record carries beyond what its layout defines are handed out as `rest` where a
// layout has variable data, and written back after it, so a record read and written again keeps
// its bytes.
// Writing: each Append* function sets the header's length (and the counts and lengths named
// below) from the data, appends the record and, when its length is odd, one zero pad byte.
// ERR_ODS_TOO_LARGE when the data does not fit the record's length fields; ERR_ODS_BAD when the
// header carries a signature of the wrong form. Nothing is appended on failure.
//
// Thread-safe; views point into the caller's input.
#pragma once

#include <array>
#include <initializer_list>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/ods/cd.h"

namespace platform {

// ===================================================================== CDTEXT
// A run of text in one font.
//   Offset  Size  Description
//   0       4     WSIG: signature 0xFF85, length = 8 + text bytes
//   4       1     font face ID: 0..4 the fixed faces (FONT_FACE_*), 5 and up the entries of the
//                 document's $Fonts table
//   5       1     font attributes (FONT_ATTRIB_*)
//   6       1     colour: index into the 16-colour palette (0 black)
//   7       1     point size
//   8       n     LMBCS text, not NUL-terminated; a NUL byte inside it is a line break
// A run of length 8 is empty.
enum : BYTE {
  FONT_FACE_ROMAN = 0,
  FONT_FACE_SWISS = 1,
  FONT_FACE_UNICODE = 2,
  FONT_FACE_USERINTERFACE = 3,
  FONT_FACE_TYPEWRITER = 4,
  FONT_FACE_FIRST_TABLE_ID = 5,
};
enum : BYTE {
  FONT_ATTRIB_BOLD = 0x01,
  FONT_ATTRIB_ITALIC = 0x02,
  FONT_ATTRIB_UNDERLINE = 0x04,
  FONT_ATTRIB_STRIKEOUT = 0x08,
  FONT_ATTRIB_SUPERSCRIPT = 0x10,
  FONT_ATTRIB_SUBSCRIPT = 0x20,
};

struct FONTID {
  BYTE Face = FONT_FACE_SWISS;
  BYTE Attrib = 0;
  BYTE Color = 0;
  BYTE PointSize = 10;
  friend bool operator==(const FONTID&, const FONTID&) = default;
};
struct CDTEXT {
  static constexpr OdsType kOdsType = ODS_CDTEXT;
  WSIG Header{SIG_CD_TEXT, 8};
  FONTID FontID;
  friend bool operator==(const CDTEXT&, const CDTEXT&) = default;
};
template <class IO>
void OdsVisit(IO& io, CDTEXT& s) {
  OdsVisit(io, s.Header);
  io(s.FontID.Face);
  io(s.FontID.Attrib);
  io(s.FontID.Color);
  io(s.FontID.PointSize);
}

struct CdTextRecord {
  CDTEXT cd;
  std::string_view text;
};
[[nodiscard]] STATUS ReadCdText(std::span<const BYTE> at, CdTextRecord* out);
[[nodiscard]] STATUS AppendCdText(const CDTEXT& cd, std::string_view text, std::vector<BYTE>* out);

// ===================================================================== CDPARAGRAPH
// The start of a paragraph.
//   Offset  Size  Description
//   0       2     BSIG: signature 0x81, length 2
struct CDPARAGRAPH {
  static constexpr OdsType kOdsType = ODS_CDPARAGRAPH;
  BSIG Header{static_cast<BYTE>(SIG_CD_PARAGRAPH), 2};
  friend bool operator==(const CDPARAGRAPH&, const CDPARAGRAPH&) = default;
};
template <class IO>
void OdsVisit(IO& io, CDPARAGRAPH& s) {
  OdsVisit(io, s.Header);
}

// ===================================================================== CDPABDEFINITION
// A paragraph style definition. Margins and tab positions are in twips (1440 to the inch).
//   Offset  Size  Description
//   0       4     WSIG: signature 0xFF82, length 70 (more with an extension)
//   4       2     style ID that CDPABREFERENCE records use
//   6       2     justification (JUSTIFY_*)
//   8       2     line spacing: 0 single, 1 one and a half, 2 double
//   10      2     spacing before the paragraph (same units as line spacing)
//   12      2     spacing after the paragraph
//   14      2     left margin
//   16      2     right margin (0: the window's edge)
//   18      2     first-line left margin
//   20      2     number of tab stops in use (0..20)
//   22      40    tab stop positions, 20 WORDs (unused ones kept as stored)
//   62      2     flags (paragraph display options, kept as given)
//   64      4     tab types, 2 bits per tab stop
//   68      2     second flags WORD
//   70      n     extension: six more margin WORDs (12 bytes), then anything newer, kept as
//                 stored (`extension` below)
enum : WORD { JUSTIFY_LEFT = 0, JUSTIFY_RIGHT = 1, JUSTIFY_BLOCK = 2, JUSTIFY_CENTER = 3 };
inline constexpr int CDPABDEFINITION_MAX_TABS = 20;
inline constexpr size_t CDPABDEFINITION_EXT_MARGIN_BYTES = 12;  // the six extension WORDs

struct CDPABDEFINITION {
  static constexpr OdsType kOdsType = ODS_CDPABDEFINITION;
  WSIG Header{SIG_CD_PABDEFINITION, 70};
  WORD PABID = 0;
  WORD JustifyMode = JUSTIFY_LEFT;
  WORD LineSpacing = 0;
  WORD ParagraphSpacingBefore = 0;
  WORD ParagraphSpacingAfter = 0;
  WORD LeftMargin = 0;
  WORD RightMargin = 0;
  WORD FirstLineLeftMargin = 0;
  WORD Tabs = 0;
  std::array<WORD, CDPABDEFINITION_MAX_TABS> Tab{};
  WORD Flags = 0;
  DWORD TabTypes = 0;
  WORD Flags2 = 0;
  friend bool operator==(const CDPABDEFINITION&, const CDPABDEFINITION&) = default;
};
template <class IO>
void OdsVisit(IO& io, CDPABDEFINITION& s) {
  OdsVisit(io, s.Header);
  io(s.PABID);
  io(s.JustifyMode);
  io(s.LineSpacing);
  io(s.ParagraphSpacingBefore);
  io(s.ParagraphSpacingAfter);
  io(s.LeftMargin);
  io(s.RightMargin);
  io(s.FirstLineLeftMargin);
  io(s.Tabs);
  for (WORD& tab : s.Tab) io(tab);
  io(s.Flags);
  io(s.TabTypes);
  io(s.Flags2);
}

struct CdPabDefinitionRecord {
  CDPABDEFINITION cd;
  std::span<const BYTE> extension;
};
[[nodiscard]] STATUS ReadCdPabDefinition(std::span<const BYTE> at, CdPabDefinitionRecord* out);
[[nodiscard]] STATUS AppendCdPabDefinition(const CDPABDEFINITION& cd,
                                           std::span<const BYTE> extension, std::vector<BYTE>* out);

// ===================================================================== CDPABREFERENCE
// The paragraph style that the following paragraphs use.
//   Offset  Size  Description
//   0       2     BSIG: signature 0x83, length 4
//   2       2     style ID (of a CDPABDEFINITION)
struct CDPABREFERENCE {
  static constexpr OdsType kOdsType = ODS_CDPABREFERENCE;
  BSIG Header{static_cast<BYTE>(SIG_CD_PABREFERENCE), 4};
  WORD PABID = 0;
  friend bool operator==(const CDPABREFERENCE&, const CDPABREFERENCE&) = default;
};
template <class IO>
void OdsVisit(IO& io, CDPABREFERENCE& s) {
  OdsVisit(io, s.Header);
  io(s.PABID);
}

// ===================================================================== CDFONTTABLE
// The font table of a document: the one record of its $Fonts item.
//   Offset  Size  Description
//   0       4     WSIG: signature 0xFF8B, length = 6 + 34 * number of fonts
//   4       2     number of fonts
//   6       34*N  face descriptors (CDFACE), in order
// CDFACE (34 bytes):
//   0       1     face ID (5 and up) that CDTEXT records name
//   1       1     font family (FONT_FAMILY_*), for a substitute when the face is missing
//   2       32    face name, NUL-padded (at most 31 bytes of name)
enum : BYTE {
  FONT_FAMILY_DONTCARE = 0,
  FONT_FAMILY_ROMAN = 1,
  FONT_FAMILY_SWISS = 2,
  FONT_FAMILY_MODERN = 3,
  FONT_FAMILY_SCRIPT = 4,
  FONT_FAMILY_DECORATIVE = 5,
};
inline constexpr size_t CDFACE_NAME_SIZE = 32;

struct CDFACE {
  static constexpr OdsType kOdsType = ODS_CDFACE;
  BYTE Face = FONT_FACE_FIRST_TABLE_ID;
  BYTE Family = FONT_FAMILY_DONTCARE;
  std::array<char, CDFACE_NAME_SIZE> Name{};
  friend bool operator==(const CDFACE&, const CDFACE&) = default;
};
template <class IO>
void OdsVisit(IO& io, CDFACE& s) {
  io(s.Face);
  io(s.Family);
  for (char& c : s.Name) io(c);
}
// The name up to its first NUL.
std::string_view CdFaceName(const CDFACE& face);
// ERR_ODS_TOO_LARGE (face unchanged) for a name over 31 bytes.
[[nodiscard]] STATUS CdFaceSetName(CDFACE* face, std::string_view name);

struct CDFONTTABLE {
  static constexpr OdsType kOdsType = ODS_CDFONTTABLE;
  WSIG Header{SIG_CD_FONTTABLE, 6};
  WORD Fonts = 0;
  friend bool operator==(const CDFONTTABLE&, const CDFONTTABLE&) = default;
};
template <class IO>
void OdsVisit(IO& io, CDFONTTABLE& s) {
  OdsVisit(io, s.Header);
  io(s.Fonts);
}

struct CdFontTableRecord {
  CDFONTTABLE cd;
  std::vector<CDFACE> faces;
  std::span<const BYTE> rest;
};
[[nodiscard]] STATUS ReadCdFontTable(std::span<const BYTE> at, CdFontTableRecord* out);
// Sets the number of fonts from `faces`.
[[nodiscard]] STATUS AppendCdFontTable(std::span<const CDFACE> faces, std::span<const BYTE> rest,
                                       std::vector<BYTE>* out);

// ===================================================================== CDBEGINRECORD, CDENDRECORD
// Open and close a construct made of several records (a hotspot, a section).
//   Offset  Size  Description
//   0       2     BSIG: signature 0xDD (begin) or 0xDE (end), length 6
//   2       2     version of the construct (0)
//   4       2     signature of the record that opens the construct (0xFFAD for a hotspot)
struct CDBEGINRECORD {
  static constexpr OdsType kOdsType = ODS_CDBEGINRECORD;
  BSIG Header{static_cast<BYTE>(SIG_CD_BEGIN), 6};
  WORD Version = 0;
  WORD Signature = 0;
  friend bool operator==(const CDBEGINRECORD&, const CDBEGINRECORD&) = default;
};
struct CDENDRECORD {
  static constexpr OdsType kOdsType = ODS_CDENDRECORD;
  BSIG Header{static_cast<BYTE>(SIG_CD_END), 6};
  WORD Version = 0;
  WORD Signature = 0;
  friend bool operator==(const CDENDRECORD&, const CDENDRECORD&) = default;
};
template <class IO>
void OdsVisit(IO& io, CDBEGINRECORD& s) {
  OdsVisit(io, s.Header);
  io(s.Version);
  io(s.Signature);
}
template <class IO>
void OdsVisit(IO& io, CDENDRECORD& s) {
  OdsVisit(io, s.Header);
  io(s.Version);
  io(s.Signature);
}

// ===================================================================== CDHOTSPOTBEGIN,
// CDHOTSPOTEND The start of an active area (popup, button, link, collapsible section) and its end.
//   Offset  Size  Description
//   0       4     WSIG: signature 0xFFAD, length = 12 + data length (+ rest)
//   4       2     hotspot type (HOTSPOTREC_TYPE_*)
//   6       4     flags (kept as given)
//   10      2     data length
//   12      n     data: the hotspot's text (popup text, link, section caption), LMBCS
// CDHOTSPOTEND: a BSIG alone, signature 0xAE, length 2.
enum : WORD {
  HOTSPOTREC_TYPE_POPUP = 1,
  HOTSPOTREC_TYPE_BUTTON = 3,
  HOTSPOTREC_TYPE_FILE = 4,
  HOTSPOTREC_TYPE_URL = 10,
  HOTSPOTREC_TYPE_SECTION = 12,  // the hotspot of a collapsible section (reply history)
};
struct CDHOTSPOTBEGIN {
  static constexpr OdsType kOdsType = ODS_CDHOTSPOTBEGIN;
  WSIG Header{SIG_CD_V4HOTSPOTBEGIN, 12};
  WORD Type = 0;
  DWORD Flags = 0;
  WORD DataLength = 0;
  friend bool operator==(const CDHOTSPOTBEGIN&, const CDHOTSPOTBEGIN&) = default;
};
template <class IO>
void OdsVisit(IO& io, CDHOTSPOTBEGIN& s) {
  OdsVisit(io, s.Header);
  io(s.Type);
  io(s.Flags);
  io(s.DataLength);
}
struct CDHOTSPOTEND {
  static constexpr OdsType kOdsType = ODS_CDHOTSPOTEND;
  BSIG Header{static_cast<BYTE>(SIG_CD_V4HOTSPOTEND), 2};
  friend bool operator==(const CDHOTSPOTEND&, const CDHOTSPOTEND&) = default;
};
template <class IO>
void OdsVisit(IO& io, CDHOTSPOTEND& s) {
  OdsVisit(io, s.Header);
}

struct CdHotspotBeginRecord {
  CDHOTSPOTBEGIN cd;
  std::string_view data;
  std::span<const BYTE> rest;
};
[[nodiscard]] STATUS ReadCdHotspotBegin(std::span<const BYTE> at, CdHotspotBeginRecord* out);
// Sets the data length from `data`.
[[nodiscard]] STATUS AppendCdHotspotBegin(const CDHOTSPOTBEGIN& cd, std::string_view data,
                                          std::span<const BYTE> rest, std::vector<BYTE>* out);

// ===================================================================== CDRESOURCE
// A reference to a resource; with signature 0xFFF6 (SIG_CD_HREF) the target of a link.
//   Offset  Size  Description
//   0       4     WSIG: signature 0xFFF6, length = 26 + the three string lengths (+ rest)
//   4       4     flags (kept as given)
//   8       2     type (CDRESOURCE_TYPE_*)
//   10      2     resource class (CDRESOURCE_CLASS_*)
//   12      2     length of the first string: the URL for CDRESOURCE_TYPE_URL
//   14      2     length of the server hint
//   16      2     length of the file (database) hint
//   18      8     reserved, kept as stored
//   26      n     the first string, the server hint, the file hint, back to back, LMBCS
enum : WORD {
  CDRESOURCE_TYPE_EMPTY = 0,
  CDRESOURCE_TYPE_URL = 1,
  CDRESOURCE_TYPE_NOTELINK = 2,
  CDRESOURCE_TYPE_NAMEDELEMENT = 3,
};
enum : WORD {
  CDRESOURCE_CLASS_UNKNOWN = 0,
  CDRESOURCE_CLASS_DOCUMENT = 1,
  CDRESOURCE_CLASS_IMAGE = 2
};

struct CDRESOURCE {
  static constexpr OdsType kOdsType = ODS_CDRESOURCE;
  WSIG Header{SIG_CD_HREF, 26};
  DWORD Flags = 0;
  WORD Type = CDRESOURCE_TYPE_URL;
  WORD ResourceClass = CDRESOURCE_CLASS_UNKNOWN;
  WORD Length1 = 0;
  WORD ServerHintLength = 0;
  WORD FileHintLength = 0;
  std::array<BYTE, 8> Reserved{};
  friend bool operator==(const CDRESOURCE&, const CDRESOURCE&) = default;
};
template <class IO>
void OdsVisit(IO& io, CDRESOURCE& s) {
  OdsVisit(io, s.Header);
  io(s.Flags);
  io(s.Type);
  io(s.ResourceClass);
  io(s.Length1);
  io(s.ServerHintLength);
  io(s.FileHintLength);
  for (BYTE& b : s.Reserved) io(b);
}

struct CdResourceRecord {
  CDRESOURCE cd;
  std::string_view first;  // the URL of a CDRESOURCE_TYPE_URL
  std::string_view server_hint;
  std::string_view file_hint;
  std::span<const BYTE> rest;
};
[[nodiscard]] STATUS ReadCdResource(std::span<const BYTE> at, CdResourceRecord* out);
// Sets the three string lengths from the strings.
[[nodiscard]] STATUS AppendCdResource(const CDRESOURCE& cd, std::string_view first,
                                      std::string_view server_hint, std::string_view file_hint,
                                      std::span<const BYTE> rest, std::vector<BYTE>* out);

// ===================================================================== CDBAR
// The bar of a collapsible section: the line with the section's title.
//   Offset  Size  Description
//   0       4     WSIG: signature 0xFFAC, length = 8 (+ 2 with a colour) + title bytes
//   4       4     flags: BARREC_EXPANDED 0x00000001 (the section opens expanded),
//                 BARREC_BORDER 0x00000002 (a line is drawn under the title),
//                 BARREC_HAS_COLOR 0x04000000 (a colour WORD follows)
//   8       2     only with BARREC_HAS_COLOR: the bar's colour (palette index)
//   8/10    n     the title, LMBCS, to the end of the record
enum : DWORD {
  BARREC_EXPANDED = 0x00000001,
  BARREC_BORDER = 0x00000002,
  BARREC_HAS_COLOR = 0x04000000,
};
struct CDBAR {
  static constexpr OdsType kOdsType = ODS_CDBAR;
  WSIG Header{SIG_CD_BAR, 8};
  DWORD Flags = 0;
  friend bool operator==(const CDBAR&, const CDBAR&) = default;
};
template <class IO>
void OdsVisit(IO& io, CDBAR& s) {
  OdsVisit(io, s.Header);
  io(s.Flags);
}

struct CdBarRecord {
  CDBAR cd;
  WORD color = 0;  // meaningful with BARREC_HAS_COLOR only
  std::string_view title;
};
[[nodiscard]] STATUS ReadCdBar(std::span<const BYTE> at, CdBarRecord* out);
// Writes the colour WORD when cd.Flags has BARREC_HAS_COLOR.
[[nodiscard]] STATUS AppendCdBar(const CDBAR& cd, WORD color, std::string_view title,
                                 std::vector<BYTE>* out);

// ===================================================================== CDGRAPHIC
// The start of a picture; its CDIMAGEHEADER and CDIMAGESEGMENT records follow.
//   Offset  Size  Description
//   0       6     LSIG: signature 0x0099, length 28
//   6       4     display size: width, height (WORDs, twips; 0 0: the image's own size)
//   10      4     crop size: width, height (WORDs)
//   14      8     crop offset: left, top, right, bottom (WORDs)
//   22      2     resize flag: non-zero when the display size was set by the user
//   24      1     version (CDGRAPHIC_VERSION, 2)
//   25      1     flags (kept as given)
//   26      2     reserved
inline constexpr BYTE CDGRAPHIC_VERSION = 2;
struct CDGRAPHIC {
  static constexpr OdsType kOdsType = ODS_CDGRAPHIC;
  LSIG Header{SIG_CD_GRAPHIC, 28};
  WORD DestWidth = 0, DestHeight = 0;
  WORD CropWidth = 0, CropHeight = 0;
  WORD CropLeft = 0, CropTop = 0, CropRight = 0, CropBottom = 0;
  WORD Resize = 0;
  BYTE Version = CDGRAPHIC_VERSION;
  BYTE Flags = 0;
  WORD Reserved = 0;
  friend bool operator==(const CDGRAPHIC&, const CDGRAPHIC&) = default;
};
template <class IO>
void OdsVisit(IO& io, CDGRAPHIC& s) {
  OdsVisit(io, s.Header);
  io(s.DestWidth);
  io(s.DestHeight);
  io(s.CropWidth);
  io(s.CropHeight);
  io(s.CropLeft);
  io(s.CropTop);
  io(s.CropRight);
  io(s.CropBottom);
  io(s.Resize);
  io(s.Version);
  io(s.Flags);
  io(s.Reserved);
}

// ===================================================================== CDIMAGEHEADER
//   Offset  Size  Description
//   0       6     LSIG: signature 0x007D, length 28
//   6       2     image type: CDIMAGETYPE_GIF 1, CDIMAGETYPE_JPEG 2, CDIMAGETYPE_BMP 3
//   8       2     width in pixels
//   10      2     height in pixels
//   12      4     image data size: bytes over all segments
//   16      4     number of CDIMAGESEGMENT records that follow
//   20      4     flags (kept as given)
//   24      4     reserved
enum : WORD { CDIMAGETYPE_GIF = 1, CDIMAGETYPE_JPEG = 2, CDIMAGETYPE_BMP = 3 };
struct CDIMAGEHEADER {
  static constexpr OdsType kOdsType = ODS_CDIMAGEHEADER;
  LSIG Header{SIG_CD_IMAGEHEADER, 28};
  WORD ImageType = 0;
  WORD Width = 0;
  WORD Height = 0;
  DWORD ImageDataSize = 0;
  DWORD SegCount = 0;
  DWORD Flags = 0;
  DWORD Reserved = 0;
  friend bool operator==(const CDIMAGEHEADER&, const CDIMAGEHEADER&) = default;
};
template <class IO>
void OdsVisit(IO& io, CDIMAGEHEADER& s) {
  OdsVisit(io, s.Header);
  io(s.ImageType);
  io(s.Width);
  io(s.Height);
  io(s.ImageDataSize);
  io(s.SegCount);
  io(s.Flags);
  io(s.Reserved);
}

// ===================================================================== CDIMAGESEGMENT
//   Offset  Size  Description
//   0       6     LSIG: signature 0x007C, length = 10 + segment size
//   6       2     data size: image bytes in this segment
//   8       2     segment size: the data size rounded up to even
//   10      n     the image bytes, then one zero byte when the data size is odd
struct CDIMAGESEGMENT {
  static constexpr OdsType kOdsType = ODS_CDIMAGESEGMENT;
  LSIG Header{SIG_CD_IMAGESEGMENT, 10};
  WORD DataSize = 0;
  WORD SegSize = 0;
  friend bool operator==(const CDIMAGESEGMENT&, const CDIMAGESEGMENT&) = default;
};
template <class IO>
void OdsVisit(IO& io, CDIMAGESEGMENT& s) {
  OdsVisit(io, s.Header);
  io(s.DataSize);
  io(s.SegSize);
}

struct CdImageSegmentRecord {
  CDIMAGESEGMENT cd;
  std::span<const BYTE> data;  // DataSize bytes, without the pad
};
[[nodiscard]] STATUS ReadCdImageSegment(std::span<const BYTE> at, CdImageSegmentRecord* out);
// Sets the data size, segment size and length; at most 65534 bytes of data.
[[nodiscard]] STATUS AppendCdImageSegment(std::span<const BYTE> data, std::vector<BYTE>* out);

// ===================================================================== records of a fixed size

// Reads a record that is its fixed part T alone (CDPARAGRAPH, CDPABREFERENCE, CDBEGINRECORD,
// CDENDRECORD, CDHOTSPOTEND, CDGRAPHIC, CDIMAGEHEADER, or the fixed part of any record above).
// The record must carry T's signature in T's header form and be at least as long as T; bytes past
// T are handed out in *rest when it is not null.
template <typename T>
[[nodiscard]] STATUS CdReadFixed(std::span<const BYTE> at, T* out,
                                 std::span<const BYTE>* rest = nullptr);

// Appends T followed by `tail` (for records with variable data), with the header's length set
// to the total, and the pad byte.
template <typename T>
[[nodiscard]] STATUS CdAppendFixed(const T& cd, std::vector<BYTE>* out,
                                   std::initializer_list<std::span<const BYTE>> tail = {});

// ---- implementation of the two templates ----
namespace cd_internal {
template <typename H>
constexpr CdForm FormOf() {
  if constexpr (std::is_same_v<H, BSIG>) return CdForm::kByte;
  if constexpr (std::is_same_v<H, WSIG>) return CdForm::kWord;
  return CdForm::kLong;
}
// The record that starts `at`, bounded by its length, after checking that it is a T.
[[nodiscard]] STATUS FrameRecord(std::span<const BYTE> at, CdForm form, WORD signature,
                                 size_t fixed_size, std::span<const BYTE>* record);
}  // namespace cd_internal

template <typename T>
[[nodiscard]] STATUS CdReadFixed(std::span<const BYTE> at, T* out, std::span<const BYTE>* rest) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  const T expected{};
  std::span<const BYTE> record;
  if (STATUS s =
          cd_internal::FrameRecord(at, cd_internal::FormOf<decltype(expected.Header)>(),
                                   expected.Header.Signature, ODSLength(T::kOdsType), &record);
      s != NOERROR) {
    return s;
  }
  size_t pos = 0;
  if (STATUS s = ODSReadMemory(record, &pos, out); s != NOERROR) return s;
  if (rest != nullptr) *rest = record.subspan(pos);
  return NOERROR;
}

template <typename T>
[[nodiscard]] STATUS CdAppendFixed(const T& cd, std::vector<BYTE>* out,
                                   std::initializer_list<std::span<const BYTE>> tail) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  uint64_t total = ODSLength(T::kOdsType);
  for (std::span<const BYTE> t : tail) total += t.size();
  constexpr CdForm form = cd_internal::FormOf<decltype(cd.Header)>();
  if (STATUS s = CdCheckHeader(form, cd.Header.Signature, total); s != NOERROR) return s;
  T copy = cd;
  copy.Header.Length = static_cast<decltype(copy.Header.Length)>(total);
  ODSWriteMemory(copy, out);
  for (std::span<const BYTE> t : tail) out->insert(out->end(), t.begin(), t.end());
  CdAppendPad(static_cast<DWORD>(total % 2), out);
  return NOERROR;
}

}  // namespace platform
