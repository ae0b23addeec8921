// CD records: paragraphs and paragraph styles.
// Their readers and writers follow the conventions of platform/ods/cd_fixed.h.
//
// Thread-safe; views point into the caller's input.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "platform/ods/cd_fixed.h"

namespace platform {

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

}  // namespace platform
