// The copy structure of a rich-text rewrite (RichText): a new record stream built in a growable
// buffer and cut into segments, each written back as one item; the copy operations that append
// records to it; and the font map that moves a signature's text onto the faces of the message's
// merged font table.
//
// Records are appended whole, each followed by its pad byte when its length is odd, so the buffer
// is a valid stream at every moment. The buffer grows geometrically (a vector), so a body of any
// size is copied in linear time, without the fixed 40000-byte steps that made large bodies
// quadratic.
//
// Error flag: once set (a record that cannot be written, an allocation that failed), every
// further operation does nothing, and the user of the object does not write the result back: the
// message stays as it was received.
//
// Thread-safety: one object per rewrite, used by one thread. Lifetimes: the object owns its
// buffer; spans handed out point into it until the next change.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/ods/cd_text.h"

namespace richtext {

using platform::BYTE;
using platform::STATUS;
using platform::WORD;

// The records of one item we write take at most this many bytes. Records are never split across
// items, so a single record longer than this (one of the message's own) gets an item of its own.
inline constexpr size_t kSegmentSize = 40000;
// The most text bytes (LMBCS) that one text run we write holds; longer text becomes several runs
// of the same font. Well below what the run's 16-bit length could say, so that every run we write
// fits an item.
inline constexpr size_t kMaxRunTextBytes = 32000;

// Where the text runs of a signature go in the message's font table: face IDs 5 and up name
// entries of the table (the fixed faces 0 to 4 are never moved). Identity until set.
class FontMap {
 public:
  FontMap();
  BYTE operator()(BYTE face) const {
    return face < platform::FONT_FACE_FIRST_TABLE_ID ? face : map_[face];
  }
  platform::FONTID operator()(platform::FONTID font) const {
    font.Face = (*this)(font.Face);
    return font;
  }
  void Set(BYTE from, BYTE to) { map_[from] = to; }

 private:
  std::array<BYTE, 256> map_;
};

class RichText {
 public:
  RichText() = default;

  bool error() const { return error_; }
  void SetError() { error_ = true; }

  // The next record starts a new item when the buffer is written back (a segment). Empty
  // segments write no item.
  void StartNewSegment();

  // Appends a record as it is, with its pad byte.
  void CopyCDRecord(std::span<const BYTE> record);
  // Appends a text run with its face moved by `fonts`. The run must be readable (ReadCdText).
  void CopyCDTextRecord(std::span<const BYTE> record, const FontMap& fonts);
  // Appends an empty run (length 8) in `font`.
  void WriteEmptyStringBack(const platform::FONTID& font);
  // Appends `text` in `font`. The line breaks CR LF, CR and LF become the NUL line break of rich
  // text in the Unicode text, before it is translated to LMBCS (a NUL put in place of the byte
  // 0x0D after translation would break the characters whose LMBCS form holds that byte). Text
  // longer than kMaxRunTextBytes becomes several runs of the same font, cut between characters.
  // Empty text writes an empty run.
  void WriteNewContents(const platform::FONTID& font, const icu::UnicodeString& text);
  // The same for text that is LMBCS already, with its line breaks as NUL bytes.
  void WriteLmbcsText(const platform::FONTID& font, std::string_view lmbcs);

  // Runs a platform record writer (AppendCd*, CdAppendFixed) on the buffer; a writer that fails
  // (the data does not fit the record's length fields) sets the error flag.
  template <class Writer>
  void Append(Writer write) {
    if (error_) return;
    if (write(&buf_) != platform::NOERROR) SetError();
  }

  size_t used() const { return buf_.size(); }
  std::span<const BYTE> buffer() const { return buf_; }

  // The items to write back: the buffer cut at every segment start, and each segment cut between
  // records into pieces of at most kSegmentSize bytes (unless one record is larger). No piece is
  // empty; without records there are none.
  std::vector<std::span<const BYTE>> Items() const;

 private:
  std::vector<BYTE> buf_;
  std::vector<size_t> segments_;  // where segments start, ascending
  bool error_ = false;
};

// The log lines of ReplaceRichTextField, each with one %s for the item name.
struct ItemWriteLines {
  const char* deleteFailed;
  const char* added;         // logged at debug level for each item
  const char* appendFailed;  // at error level
};

// Deletes every item `name` of the note and appends the items of `rt` (RichText::Items) as
// TYPE_COMPOSITE items of that name with `flags`. False when a step failed: the note may then
// hold part of the new items, and the caller puts the old ones back (SavedItems).
bool ReplaceRichTextField(platform::NOTEHANDLE note, std::string_view name, WORD flags,
                          const RichText& rt, const ItemWriteLines& lines);

}  // namespace richtext
