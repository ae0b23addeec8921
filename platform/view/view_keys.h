// Keys of view entries. Every entry has a sort key (bytes; the index is ordered by it, then by
// order of arrival) and a match key (text; lookups compare it for equality).
//
//   sort key := tag, body      tag 0x10 number, 0x20 time, 0x30 text
//   number body: the IEEE double made order-preserving (8 bytes, big-endian)
//   time body:   date then time half (8 bytes, big-endian)
//   text body:   ICU root collation key of the case-folded text at secondary strength (ends in
//                0x00), then the case-folded UTF-8 text and a 0x00
// A descending column stores every byte of the sort key inverted. Texts that differ only in
// letter case get the same sort key, so equal keys sit together in arrival order and a
// case-insensitive lookup reads one contiguous run of entries.
//
// Thread-safe (each thread keeps its own collator).
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform::view {

struct EntryKey {
  std::string sortkey;
  std::string matchkey;
};

std::string FoldText(std::string_view utf8);
EntryKey TextKey(std::string_view utf8, bool descending);
EntryKey NumberKey(double n, bool descending);
EntryKey TimeKey(const TIMEDATE& td, bool descending);

}  // namespace platform::view
