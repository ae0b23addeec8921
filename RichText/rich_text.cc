// The copy operations of RichText and the writing of its items.
//
// Log texts are the system's own: keep them letter for letter.
#include "RichText/rich_text.h"

#include <string>

#include "extmngr/log.h"
#include "platform/ods/cd_records.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

namespace richtext {
using namespace platform;
using zodi::LogLine;

// Every one of the 256 entries starts mapped to itself, so a face that Set never names keeps its
// value.
FontMap::FontMap() {
  for (size_t i = 0; i < map_.size(); ++i) map_[i] = static_cast<BYTE>(i);
}

// A start is recorded only when it differs from the last one. Two calls with nothing appended in
// between therefore add one start. Starts stay ascending because the buffer only grows.
void RichText::StartNewSegment() {
  if (error_) return;
  if (segments_.empty() || segments_.back() != buf_.size()) segments_.push_back(buf_.size());
}

void RichText::CopyCDRecord(std::span<const BYTE> record) {
  if (error_) return;
  CdAppendRecord(record, &buf_);
}

void RichText::CopyCDTextRecord(std::span<const BYTE> record, const FontMap& fonts) {
  if (error_) return;
  CdTextRecord run;
  // A run that does not read sets the error flag, so the whole rewrite is dropped rather than
  // copied with a face left unmoved.
  if (ReadCdText(record, &run) != NOERROR) {
    LogLine(1, "RichText::CopyCDTextRecord-damaged text run not copied", 0, 0);
    SetError();
    return;
  }
  LogLine(0, "Updating Font ID %d %d", 0, 0, run.cd.FontID.Face, fonts(run.cd.FontID.Face));
  // The offset is taken before the append, so that `at + 4` lands in the copy. The caller's record
  // is never changed.
  const size_t at = buf_.size();
  CdAppendRecord(record, &buf_);
  buf_[at + 4] = fonts(run.cd.FontID.Face);  // the face byte of the fixed part
}

void RichText::WriteEmptyStringBack(const FONTID& font) {
  // The do loop in WriteLmbcsText runs its body once even for empty text, so one run with no text
  // is written.
  WriteLmbcsText(font, {});
}

void RichText::WriteNewContents(const FONTID& font, const icu::UnicodeString& text) {
  if (error_) return;
  icu::UnicodeString lines;
  for (int32_t i = 0; i < text.length(); ++i) {
    const char16_t c = text.charAt(i);
    if (c == u'\r' || c == u'\n') {
      lines.append(char16_t{0});
      // A CR followed by LF is one break: skipping the LF makes "a\r\nb" give "a", NUL, "b" rather
      // than two NULs. The bound check keeps a CR at the very end from reading past the text.
      if (c == u'\r' && i + 1 < text.length() && text.charAt(i + 1) == u'\n') ++i;
    } else {
      lines.append(c);
    }
  }
  WriteLmbcsText(font, UnicodeToLmbcs(lines));
}

void RichText::WriteLmbcsText(const FONTID& font, std::string_view lmbcs) {
  CDTEXT cd;
  cd.FontID = font;
  do {
    const size_t n = LmbcsCutLength(lmbcs, kMaxRunTextBytes);
    // With text left and a cut of zero, the loop would never advance, so it stops with the error
    // flag instead.
    if (n == 0 && !lmbcs.empty()) {
      LogLine(1, "RichText::WriteNewContents-text cannot be cut into runs", 0, 0);
      SetError();
      return;
    }
    // Each run reuses the same `cd`, so all the runs of one call carry the same font.
    Append([&](std::vector<BYTE>* out) { return AppendCdText(cd, lmbcs.substr(0, n), out); });
    lmbcs.remove_prefix(n);
  } while (!lmbcs.empty() && !error_);
}

std::vector<std::span<const BYTE>> RichText::Items() const {
  std::vector<std::span<const BYTE>> items;
  const std::span<const BYTE> all(buf_);
  std::vector<size_t> starts = segments_;
  // Records appended before the first StartNewSegment get a segment starting at 0.
  if (starts.empty() || starts.front() != 0) starts.insert(starts.begin(), 0);
  for (size_t s = 0; s < starts.size(); ++s) {
    // The last segment ends at the end of the buffer. A start equal to the buffer size gives an
    // empty segment, and that segment yields no item.
    const size_t end = s + 1 < starts.size() ? starts[s + 1] : buf_.size();
    const std::span<const BYTE> segment = all.subspan(starts[s], end - starts[s]);
    // Whole records per item: cut before the record that would take the item past the size.
    size_t item_start = 0, offset = 0;
    while (offset < segment.size()) {
      const size_t record_start = offset;
      CdRecord record;
      if (CdNextRecord(segment, &offset, &record) != NOERROR) {
        offset = segment.size();  // our own records always read; keep the rest together
      }
      // Example with 1000-byte records: reading the 41st record gives offset - item_start = 41000
      // > 40000 with record_start = 40000. So 40 records (40000 bytes) become one item. The check
      // record_start > item_start stops an oversized first record from making an empty item.
      if (offset - item_start > kSegmentSize && record_start > item_start) {
        items.push_back(segment.subspan(item_start, record_start - item_start));
        item_start = record_start;
      }
    }
    // What remains after the last cut becomes the final item of the segment.
    if (segment.size() > item_start) items.push_back(segment.subspan(item_start));
  }
  return items;
}

bool ReplaceRichTextField(NOTEHANDLE note, std::string_view name, WORD flags, const RichText& rt,
                          const ItemWriteLines& lines) {
  const std::string item_name(name);
  // ERR_ITEM_NOT_FOUND counts as success, so a note without the field can still be written.
  if (STATUS st = NSFItemDelete(note, name); st != NOERROR && st != ERR_ITEM_NOT_FOUND) {
    LogLine(1, lines.deleteFailed, 0, st, item_name.c_str());
    return false;
  }
  // When Items is empty, the field stays deleted and the call returns true.
  for (std::span<const BYTE> item : rt.Items()) {
    if (STATUS st = NSFItemAppend(note, flags, name, TYPE_COMPOSITE, item)) {
      LogLine(1, lines.appendFailed, 0, st, item_name.c_str());
      return false;
    }
    LogLine(0, lines.added, 0, 0, item_name.c_str());
  }
  return true;
}

}  // namespace richtext
