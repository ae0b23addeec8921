// The note items of a rich-text field: the records in segments of whole records, and $Fonts.
#include "platform/ods/cd_records.h"
#include "platform/ods/values.h"
#include "platform/storage/nsf.h"
#include "tools/richtext/richtext.h"

namespace rtconv {

using namespace platform;

namespace {

// Item offsets at which a new segment starts: each segment holds whole records, at most
// kBodySegmentBytes of them unless one record alone is larger.
STATUS SegmentStarts(std::span<const BYTE> records, std::vector<size_t>* starts) {
  // offset walks the records and segment is where the current segment starts; CdNextRecord moves
  // offset past one record. A record opens a new segment when keeping it would make the current
  // one exceed kBodySegmentBytes, unless it is the segment's first record (at > segment), so a
  // record larger than the limit sits alone. Example with a limit of 100 and records of 60, 60 and
  // 150 bytes: at 60 the end is 120, over 100, so 60 is pushed; at 120 the end is 270, and 270 -
  // 60 is over 100, so 120 is pushed, giving starts {0, 60, 120}.
  size_t offset = 0, segment = 0;
  starts->push_back(0);
  while (offset < records.size()) {
    size_t at = offset;
    CdRecord r;
    // A malformed record stops the walk, and its status goes back to the caller.
    if (STATUS st = CdNextRecord(records, &offset, &r)) return st;
    if (offset - segment > kBodySegmentBytes && at > segment) {
      starts->push_back(at);
      segment = at;
    }
  }
  return NOERROR;
}

}  // namespace

STATUS WriteRichTextItems(NOTEHANDLE note, std::string_view name, const Document& doc) {
  std::vector<size_t> starts;
  // Segmenting and building the font table both come before any deletion, so a bad record or font
  // table leaves the note's existing items as they were.
  if (STATUS st = SegmentStarts(doc.records, &starts)) return st;
  std::vector<BYTE> fonts;
  if (!doc.fonts.empty()) {
    if (STATUS st = AppendCdFontTable(doc.fonts, {}, &fonts)) return st;
  }
  // Old items of both names are removed first so the appends below replace the field rather than
  // add to it; a missing item is not an error.
  STATUS st = NSFItemDelete(note, name);
  if (st != NOERROR && st != ERR_ITEM_NOT_FOUND) return st;
  st = NSFItemDelete(note, kFontsItem);
  if (st != NOERROR && st != ERR_ITEM_NOT_FOUND) return st;
  if (doc.records.empty()) {
    // An empty field is one paragraph, not an empty item.
    std::vector<BYTE> paragraph;
    (void)CdAppendFixed(CDPARAGRAPH{}, &paragraph);
    if ((st = NSFItemAppend(note, 0, name, TYPE_COMPOSITE, paragraph))) return st;
  }
  // With empty records, starts is still {0}; the emptiness test keeps this loop from appending a
  // zero-length item after the paragraph above.
  for (size_t i = 0; i < starts.size() && !doc.records.empty(); ++i) {
    size_t end = i + 1 < starts.size() ? starts[i + 1] : doc.records.size();
    std::span<const BYTE> segment(doc.records.data() + starts[i], end - starts[i]);
    // Segments go in as separate items of the same name, in record order; ReadRichTextItems joins
    // them back in the order NSFItemInfoNext returns them.
    if ((st = NSFItemAppend(note, 0, name, TYPE_COMPOSITE, segment))) return st;
  }
  if (!fonts.empty()) {
    if ((st = NSFItemAppend(note, 0, kFontsItem, TYPE_COMPOSITE, fonts))) return st;
  }
  return NOERROR;
}

// Every item of the given name is joined into out->records, each without its first two bytes; a
// missing field item returns ERR_ITEM_NOT_FOUND, but a missing font item does not.
STATUS ReadRichTextItems(NOTEHANDLE note, std::string_view name, Document* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  out->records.clear();
  out->fonts.clear();
  ITEMREF ref;
  WORD type = 0;
  std::span<const BYTE> value;
  STATUS st = NSFItemInfo(note, name, &ref, &type, &value);
  if (st != NOERROR) return st;
  while (st == NOERROR) {
    if (type != TYPE_COMPOSITE || value.size() < 2) return ERR_ITEM_TYPE;
    out->records.insert(out->records.end(), value.begin() + 2, value.end());
    st = NSFItemInfoNext(note, ref, name, &ref, &type, &value);
  }
  // ERR_ITEM_NOT_FOUND from NSFItemInfoNext only means there are no more items; any other status
  // is returned, and out then holds the records read so far.
  if (st != ERR_ITEM_NOT_FOUND) return st;
  st = NSFItemInfo(note, kFontsItem, nullptr, &type, &value);
  if (st == ERR_ITEM_NOT_FOUND) return NOERROR;
  if (st != NOERROR) return st;
  if (type != TYPE_COMPOSITE || value.size() < 2) return ERR_ITEM_TYPE;
  CdFontTableRecord table;
  if ((st = ReadCdFontTable(value.subspan(2), &table))) return st;
  out->fonts = std::move(table.faces);
  return NOERROR;
}

// A field counts only when its item exists and has the composite type.
bool HasRichTextItem(NOTEHANDLE note, std::string_view name) {
  WORD type = 0;
  return NSFItemInfo(note, name, nullptr, &type, nullptr) == NOERROR && type == TYPE_COMPOSITE;
}

}  // namespace rtconv
