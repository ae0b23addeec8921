// Log texts are the system's own, misspellings included ("MargeFontTable"): keep them letter for
// letter.
#include "RichText/fonts.h"

#include <bitset>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "extmngr/items.h"
#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "platform/base/ascii.h"
#include "platform/ods/cd_text.h"
#include "platform/storage/nsf.h"

namespace richtext {
using namespace platform;
using zodi::LogLine;

namespace {

// The table of a $Fonts value, or why there is none.
enum class TableProblem { kNone, kNotComposite, kTooSmall, kNotFontTable };

// The value begins with a two-byte type word, so records are read from offset 2. Only the first
// record is read, and *record_end is its end as an offset into the whole value.
TableProblem ReadTable(WORD type, std::span<const BYTE> value, CdFontTableRecord* table,
                       size_t* record_end) {
  if (type != TYPE_COMPOSITE) return TableProblem::kNotComposite;
  // The value must hold the type word plus at least a fixed font-table record.
  if (value.size() < size_t{2} + ODSLength(ODS_CDFONTTABLE)) return TableProblem::kTooSmall;
  const std::span<const BYTE> records = value.subspan(2);
  size_t offset = 0;
  CdRecord record;
  if (CdNextRecord(records, &offset, &record) != NOERROR ||
      ReadCdFontTable(record.bytes, table) != NOERROR) {
    return TableProblem::kNotFontTable;
  }
  *record_end = 2 + offset;
  return TableProblem::kNone;
}

// The fixed face that stands in for a face of `family` when no table entry can be had.
BYTE FixedFaceOf(BYTE family) {
  // The roman family maps to the roman fixed face, modern to typewriter, and any other family to
  // swiss.
  switch (family) {
    case FONT_FAMILY_ROMAN:
      return FONT_FACE_ROMAN;
    case FONT_FAMILY_MODERN:
      return FONT_FACE_TYPEWRITER;
    default:
      return FONT_FACE_SWISS;
  }
}

std::optional<BYTE> FaceNamed(const std::vector<CDFACE>& faces, std::string_view name) {
  for (const CDFACE& face : faces) {
    // Face names are compared case-insensitively in ASCII, so "Arial" and "ARIAL" share one id.
    if (AsciiEqualsNoCase(CdFaceName(face), name)) return face.Face;
  }
  return std::nullopt;
}

std::string MessageDescription(NOTEHANDLE note) {
  return "Email from '" + zodi::ReadItemText(note, "From", zodi::kItemTextBytes) + "' with id '" +
         zodi::ReadItemText(note, "$MessageID", zodi::kItemTextBytes) + "' ";
}

}  // namespace

bool MergeFontTables(NOTEHANDLE note, NOTEHANDLE sigDoc, FontMap* fonts) {
  *fonts = FontMap();
  try {
    const std::string config = zodi::ReadItemText(sigDoc, "ConfigName", zodi::kItemTextBytes);
    ITEMREF sig_ref;
    WORD sig_type = 0;
    std::span<const BYTE> sig_value;
    // A missing or unreadable signature table returns true with an empty map; only failures on the
    // message's side return false.
    if (STATUS st = NSFItemInfo(sigDoc, "$Fonts", &sig_ref, &sig_type, &sig_value)) {
      if (st == ERR_ITEM_NOT_FOUND) {
        LogLine(0, "MargeFontTable-No Fonts found", 0, 0);
      } else {
        LogLine(1, "MergeFontTables: Error Getting Font Table from Signature Document", 0, st);
      }
      return true;
    }
    CdFontTableRecord sig;
    size_t sig_end = 0;
    switch (ReadTable(sig_type, sig_value, &sig, &sig_end)) {
      case TableProblem::kNone:
        break;
      case TableProblem::kNotComposite:
        LogLine(1, "MargeFontTable-$FONTS in signature is not TYPE_COMPOSITE:%s ", 0, 0,
                config.c_str());
        return true;
      case TableProblem::kTooSmall:
        LogLine(1, "MargeFontTable-$FONTS in signature is too small:%s ", 0, 0, config.c_str());
        return true;
      case TableProblem::kNotFontTable:
        LogLine(1, "MargeFontTable-$FONTS in signature is not CDFONTTABLE:%s ", 0, 0,
                config.c_str());
        return true;
    }

    ITEMREF msg_ref;
    WORD msg_type = 0;
    std::span<const BYTE> msg_value;
    if (STATUS st = NSFItemInfo(note, "$Fonts", &msg_ref, &msg_type, &msg_value)) {
      if (st != ERR_ITEM_NOT_FOUND) {
        LogLine(1, "MergeFontTables: Failed to get font Table from email", 0, st);
        return false;
      }
      // The message names no table faces: the signature's table serves as it is.
      if (STATUS copy = NSFItemCopy(note, sigDoc, sig_ref)) {
        LogLine(1, "MergeFontTables: Failed to copy font Table", 0, copy);
        return false;
      }
      return true;
    }
    CdFontTableRecord msg;
    size_t msg_end = 0;
    // A table of the message that cannot be read is the message's own damage: replacing it would
    // move the message's text onto other faces, so the message is left as received.
    switch (ReadTable(msg_type, msg_value, &msg, &msg_end)) {
      case TableProblem::kNone:
        break;
      case TableProblem::kNotComposite:
        LogLine(1, "MargeFontTable-$FONTS in email is not TYPE_COMPOSITE:%s", 0, 0,
                MessageDescription(note).c_str());
        return false;
      case TableProblem::kTooSmall:
        LogLine(1, "MargeFontTable-$FONTS in email is too small:%s", 0, 0,
                MessageDescription(note).c_str());
        return false;
      case TableProblem::kNotFontTable:
        LogLine(1, "MargeFontTable-$FONTS in email is not CDFONTTABLE:%s", 0, 0,
                MessageDescription(note).c_str());
        return false;
    }

    // Marks every id already in use: the fixed faces below FONT_FACE_FIRST_TABLE_ID and every face
    // of the message's table.
    std::bitset<256> taken;
    for (BYTE id = 0; id < FONT_FACE_FIRST_TABLE_ID; ++id) taken.set(id);
    for (const CDFACE& face : msg.faces) taken.set(face.Face);
    std::vector<CDFACE> merged = msg.faces;
    const size_t message_faces = merged.size();
    // `next` only moves forward, because taken ids are never freed, so the free ids are scanned
    // once for all signature faces.
    size_t next = FONT_FACE_FIRST_TABLE_ID;
    for (const CDFACE& face : sig.faces) {
      if (face.Face < FONT_FACE_FIRST_TABLE_ID) continue;  // runs in fixed faces never move
      // A name already present, in the message or among faces added earlier in this loop, is
      // mapped onto that existing id without a new entry.
      if (std::optional<BYTE> same = FaceNamed(merged, CdFaceName(face))) {
        fonts->Set(face.Face, *same);
        continue;
      }
      while (next < taken.size() && taken.test(next)) ++next;
      // All 256 ids are taken, so runs in this face fall back to a fixed face of its family.
      if (next >= taken.size()) {
        LogLine(1, "MergeFontTables-no face ID left for '%s', written in a standard face", 0, 0,
                std::string(CdFaceName(face)).c_str());
        fonts->Set(face.Face, FixedFaceOf(face.Family));
        continue;
      }
      // The added entry keeps the signature face's name and family; only its id changes. For
      // example, when the message's table holds ids first to first+2, the first new face gets
      // first+3.
      CDFACE added = face;
      added.Face = static_cast<BYTE>(next);
      taken.set(next);
      merged.push_back(added);
      fonts->Set(face.Face, added.Face);
    }
    if (merged.size() == message_faces) return true;  // every face was the message's already

    // The new value keeps the message item's type word, followed by the merged table with the
    // message table's own trailing bytes.
    std::vector<BYTE> value(msg_value.begin(), msg_value.begin() + 2);
    if (AppendCdFontTable(merged, msg.rest, &value) != NOERROR) {
      LogLine(1, "RichText::MergeFontTables Failed to allocate Buffer", 0, 0);
      return false;
    }
    // Whatever the item holds after its table stays after it.
    value.insert(value.end(), msg_value.begin() + static_cast<ptrdiff_t>(msg_end), msg_value.end());
    // Written over the message's existing $Fonts item, found by its ref.
    if (STATUS st = NSFItemReplaceValue(note, msg_ref, value)) {
      LogLine(1, "MergeFontTables: Failed to create new font table in email", 0, st);
      return false;
    }
    return true;
  } catch (...) {
    ZODI_LOG_INTERNAL_ERROR("MergeFontTables");
    return false;
  }
}

}  // namespace richtext
