// Item values in canonical form: the type word, and the data of text lists, numbers, times and
// ranges. The item type numbers are those of platform/ods/item_types.h.
//
// Item value (what an item stores, and what NSFItemInfo hands out):
//   Offset  Size  Description
//   0       2     item type (TYPE_TEXT 1280, TYPE_TEXT_LIST 1281, TYPE_NUMBER 0x300, ...)
//   2       n     data, by type:
//                   TYPE_TEXT         LMBCS text, no length and no NUL (the value's size says it)
//                   TYPE_TEXT_LIST    LIST of texts (below)
//                   TYPE_NUMBER       NUMBER: IEEE 754 double, 8 bytes little-endian
//                   TYPE_TIME         TIMEDATE: Innards[0] then Innards[1], 4 bytes each
//                   TYPE_NUMBER_RANGE RANGE of NUMBER / NUMBER_PAIR (below)
//                   TYPE_TIME_RANGE   RANGE of TIMEDATE / TIMEDATE_PAIR (below)
//
// LIST of texts (data of TYPE_TEXT_LIST):
//   Offset      Size  Description
//   0           2     ListEntries: number of texts
//   2           2*N   the length in bytes of each text, in order
//   2+2N        ...   the texts, back to back, LMBCS, no separators and no NUL
//
// RANGE (data of TYPE_NUMBER_RANGE and TYPE_TIME_RANGE):
//   Offset      Size  Description
//   0           2     ListEntries: number of single values
//   2           2     RangeEntries: number of pairs
//   4           S*L   the single values (NUMBER: S = 8; TIMEDATE: S = 8)
//   4+S*L       2S*R  the pairs, each Lower then Upper (NUMBER_PAIR / TIMEDATE_PAIR: 16 bytes)
//
// Counts and text lengths are 16-bit: a list holds at most 65535 texts of at most 65535 bytes;
// writers refuse more with ERR_ODS_TOO_LARGE rather than wrap. Readers check every count against
// the bytes present (ERR_ODS_SHORT); bytes after the last entry are ignored.
// Thread-safe; views point into the caller's input.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "platform/ods/ods.h"

namespace platform {

// ---- type word + data ----

// Splits a value into its type word and data. ERR_ODS_SHORT when shorter than the type word.
[[nodiscard]] STATUS ItemValueSplit(std::span<const BYTE> value, WORD* type,
                                    std::span<const BYTE>* data);
// Appends the type word and the data.
void AppendItemValue(WORD type, std::span<const BYTE> data, std::vector<BYTE>* out);
std::vector<BYTE> MakeItemValue(WORD type, std::span<const BYTE> data);

// ---- NUMBER, TIMEDATE (data without the type word) ----

[[nodiscard]] STATUS ReadNumber(std::span<const BYTE> data, NUMBER* out);
void AppendNumber(NUMBER value, std::vector<BYTE>* out);
[[nodiscard]] STATUS ReadTimeDate(std::span<const BYTE> data, TIMEDATE* out);
void AppendTimeDate(const TIMEDATE& value, std::vector<BYTE>* out);

// ---- LIST of texts ----

struct LIST {
  static constexpr OdsType kOdsType = ODS_LIST;
  WORD ListEntries = 0;
  friend bool operator==(const LIST&, const LIST&) = default;
};
template <class IO>
void OdsVisit(IO& io, LIST& s) {
  io(s.ListEntries);
}

// `prefix_data_type`: the list is a whole item value (it starts with the TYPE_TEXT_LIST word),
// as opposed to the data after that word. Every list function takes it, as the server's do.

// Every text of a list (views into `list`). ERR_ODS_SHORT when the counts or lengths claim more
// bytes than there are; ERR_ITEM_TYPE when a prefixed list does not start with TYPE_TEXT_LIST.
[[nodiscard]] STATUS ReadTextList(std::span<const BYTE> list, bool prefix_data_type,
                                  std::vector<std::string_view>* out);
// Appends a whole list. ERR_ODS_TOO_LARGE for more than 65535 texts or a text over 65535 bytes
// (nothing is appended then).
[[nodiscard]] STATUS AppendTextList(std::span<const std::string_view> texts, bool prefix_data_type,
                                    std::vector<BYTE>* out);

// A growable list of texts kept in stored form, for building item values one entry at a time.
// ListAllocate starts `list` over with `entries` empty texts; ListAddEntry inserts a text at
// `index` (0 .. number of entries; the entries from there on move up one). ERR_LIST_INDEX for an
// index past the end, ERR_ODS_TOO_LARGE when the count or the text length would pass 65535,
// ERR_ODS_SHORT / ERR_ITEM_TYPE for a list that is not well formed. The list is unchanged on
// failure.
[[nodiscard]] STATUS ListAllocate(WORD entries, bool prefix_data_type, std::vector<BYTE>* list);
[[nodiscard]] STATUS ListAddEntry(std::vector<BYTE>* list, bool prefix_data_type, WORD index,
                                  std::string_view text);
// Entry `index` (0-based) as a view into `list`. ERR_LIST_INDEX when there is no such entry.
[[nodiscard]] STATUS ListGetText(std::span<const BYTE> list, bool prefix_data_type, WORD index,
                                 std::string_view* text);
// The number of entries; 0 for a list too short to hold its count.
WORD ListGetNumEntries(std::span<const BYTE> list, bool prefix_data_type);

// ---- RANGE ----

struct RANGE {
  static constexpr OdsType kOdsType = ODS_RANGE;
  WORD ListEntries = 0;
  WORD RangeEntries = 0;
  friend bool operator==(const RANGE&, const RANGE&) = default;
};
template <class IO>
void OdsVisit(IO& io, RANGE& s) {
  io(s.ListEntries);
  io(s.RangeEntries);
}

struct NUMBER_PAIR {
  static constexpr OdsType kOdsType = ODS_NUMBER_PAIR;
  NUMBER Lower = 0;
  NUMBER Upper = 0;
};
template <class IO>
void OdsVisit(IO& io, NUMBER_PAIR& s) {
  io(s.Lower);
  io(s.Upper);
}

struct TIMEDATE_PAIR {
  static constexpr OdsType kOdsType = ODS_TIMEDATE_PAIR;
  TIMEDATE Lower;
  TIMEDATE Upper;
  friend bool operator==(const TIMEDATE_PAIR&, const TIMEDATE_PAIR&) = default;
};
template <class IO>
void OdsVisit(IO& io, TIMEDATE_PAIR& s) {
  io(s.Lower);
  io(s.Upper);
}

struct NumberRange {
  std::vector<NUMBER> values;
  std::vector<NUMBER_PAIR> pairs;
};
struct TimeRange {
  std::vector<TIMEDATE> values;
  std::vector<TIMEDATE_PAIR> pairs;
};

// Range data (without the type word). Readers: ERR_ODS_SHORT when the counts claim more bytes
// than there are. Writers: ERR_ODS_TOO_LARGE for more than 65535 values or pairs.
[[nodiscard]] STATUS ReadNumberRange(std::span<const BYTE> data, NumberRange* out);
[[nodiscard]] STATUS AppendNumberRange(const NumberRange& range, std::vector<BYTE>* out);
[[nodiscard]] STATUS ReadTimeRange(std::span<const BYTE> data, TimeRange* out);
[[nodiscard]] STATUS AppendTimeRange(const TimeRange& range, std::vector<BYTE>* out);

}  // namespace platform
