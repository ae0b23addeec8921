// CD records: constructs (begin and end), hotspots, resources (links) and section bars.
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

// ======================================================== CDHOTSPOTBEGIN, CDHOTSPOTEND
// The start of an active area (popup, button, link, collapsible section) and its end.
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

}  // namespace platform
