// The CD records that rich text is built from, by family, each with its stored layout:
//   platform/ods/cd_fixed.h      the conventions of every record's reader and writer
//   platform/ods/cd_text.h       text runs (CDTEXT) and the font table (CDFONTTABLE, CDFACE)
//   platform/ods/cd_paragraph.h  paragraphs and styles (CDPARAGRAPH, CDPABDEFINITION,
//                                CDPABREFERENCE)
//   platform/ods/cd_hotspot.h    begin/end records, hotspots, resources (links), section bars
//   platform/ods/cd_graphic.h    pictures (CDGRAPHIC, CDIMAGEHEADER, CDIMAGESEGMENT)
//   platform/ods/cd_table.h      tables (CDTABLEBEGIN, CDTABLECELL, CDTABLEEND)
// The stream rules (header forms, padding, zero lengths) are in platform/ods/cd.h. Include the
// family you use; this header includes them all.
#pragma once

#include "platform/ods/cd_fixed.h"
#include "platform/ods/cd_graphic.h"
#include "platform/ods/cd_hotspot.h"
#include "platform/ods/cd_paragraph.h"
#include "platform/ods/cd_table.h"
#include "platform/ods/cd_text.h"
