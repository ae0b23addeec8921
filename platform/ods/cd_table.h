// CD records: tables. A table is a CDTABLEBEGIN, then for each cell, row by row, a CDTABLECELL
// followed by the cell's own paragraphs and runs, and a CDTABLEEND. A cell's content ends where
// the next CDTABLECELL or the CDTABLEEND begins; a table inside a cell is a whole nested
// CDTABLEBEGIN .. CDTABLEEND within that content.
// These are records of a fixed size alone: read and write them with CdReadFixed and CdAppendFixed
// (platform/ods/cd_fixed.h), which keep any bytes a longer record carries after the fixed part.
//
// Thread-safe; plain structures.
#pragma once

#include "platform/ods/cd_fixed.h"

namespace platform {

// ===================================================================== CDTABLEBEGIN
//   Offset  Size  Description
//   0       2     BSIG: signature 0xA3, length 14
//   2       2     left margin of the table (twips)
//   4       2     horizontal space between cells (twips)
//   6       2     vertical space between cells (twips)
//   8       2     horizontal space between cells as older readers take it (twips)
//   10      2     vertical space between cells as older readers take it (twips)
//   12      2     flags (CDTABLE_*; others kept as given)
enum : WORD {
  CDTABLE_AUTO_CELL_WIDTH = 0x0001,  // cells are as wide as the window allows
};
struct CDTABLEBEGIN {
  static constexpr OdsType kOdsType = ODS_CDTABLEBEGIN;
  BSIG Header{static_cast<BYTE>(SIG_CD_TABLEBEGIN), 14};
  WORD LeftMargin = 0;
  WORD HorizInterCellSpace = 0;
  WORD VertInterCellSpace = 0;
  WORD V4HorizInterCellSpace = 0;
  WORD V4VertInterCellSpace = 0;
  WORD Flags = 0;
  friend bool operator==(const CDTABLEBEGIN&, const CDTABLEBEGIN&) = default;
};
template <class IO>
void OdsVisit(IO& io, CDTABLEBEGIN& s) {
  OdsVisit(io, s.Header);
  io(s.LeftMargin);
  io(s.HorizInterCellSpace);
  io(s.VertInterCellSpace);
  io(s.V4HorizInterCellSpace);
  io(s.V4VertInterCellSpace);
  io(s.Flags);
}

// ===================================================================== CDTABLECELL
//   Offset  Size  Description
//   0       2     BSIG: signature 0xA4, length 18
//   2       1     row, from 0
//   3       1     column, from 0
//   4       2     left margin inside the cell (twips)
//   6       2     right margin inside the cell (twips)
//   8       2     width of the cell (twips)
//   10      1     border widths, 2 bits each: left (bits 0-1), right, top, bottom (bits 6-7)
//   11      1     flags (CDTABLECELL_*; others kept as given)
//   12      2     border style, kept as given
//   14      1     rows the cell spans (0 and 1 both mean one)
//   15      1     columns the cell spans (0 and 1 both mean one)
//   16      2     background colour (palette index), with CDTABLECELL_USE_BKGCOLOR
// Rows and columns are bytes: a table holds at most 256 of each.
enum : BYTE {
  CDTABLECELL_USE_BKGCOLOR = 0x01,
};
inline constexpr int CDTABLECELL_MAX_INDEX = 255;
struct CDTABLECELL {
  static constexpr OdsType kOdsType = ODS_CDTABLECELL;
  BSIG Header{static_cast<BYTE>(SIG_CD_TABLECELL), 18};
  BYTE Row = 0;
  BYTE Column = 0;
  WORD LeftMargin = 0;
  WORD RightMargin = 0;
  WORD Width = 0;
  BYTE Border = 0;
  BYTE Flags = 0;
  WORD BorderStyle = 0;
  BYTE RowSpan = 1;
  BYTE ColumnSpan = 1;
  WORD BackgroundColor = 0;
  friend bool operator==(const CDTABLECELL&, const CDTABLECELL&) = default;
};
template <class IO>
void OdsVisit(IO& io, CDTABLECELL& s) {
  OdsVisit(io, s.Header);
  io(s.Row);
  io(s.Column);
  io(s.LeftMargin);
  io(s.RightMargin);
  io(s.Width);
  io(s.Border);
  io(s.Flags);
  io(s.BorderStyle);
  io(s.RowSpan);
  io(s.ColumnSpan);
  io(s.BackgroundColor);
}

// ===================================================================== CDTABLEEND
//   Offset  Size  Description
//   0       2     BSIG: signature 0xA5, length 6
//   2       4     reserved, kept as stored
struct CDTABLEEND {
  static constexpr OdsType kOdsType = ODS_CDTABLEEND;
  BSIG Header{static_cast<BYTE>(SIG_CD_TABLEEND), 6};
  DWORD Reserved = 0;
  friend bool operator==(const CDTABLEEND&, const CDTABLEEND&) = default;
};
template <class IO>
void OdsVisit(IO& io, CDTABLEEND& s) {
  OdsVisit(io, s.Header);
  io(s.Reserved);
}

}  // namespace platform
