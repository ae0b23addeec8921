// CD records: text runs and the font table.
// Their readers and writers follow the conventions of platform/ods/cd_fixed.h.
//
// Thread-safe; views point into the caller's input.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "platform/ods/cd_fixed.h"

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

}  // namespace platform
