// The conventions every CD record of platform/ods/cd_*.h follows, and the two templates that read
// and write a record made of a fixed part (and, for some, variable data after it). Offsets in the
// record layouts count from the start of the record (its header included); all numbers are
// little-endian. The stream rules (header forms, padding, zero lengths) are in platform/ods/cd.h.
//
// Reading: each Read* function takes a span that starts at the record (the rest of the stream
// may follow; the header's length bounds the record) and fails with
//   ERR_ODS_SHORT  when the span ends before the record does (a cut record),
//   ERR_ODS_BAD    when the record is not of the expected kind (signature or header form) or
//                  contradicts itself (a length shorter than its fixed part, counts that point
//                  past its end).
// Bytes that a record carries beyond what its layout defines are handed out as `rest` where a
// layout has variable data, and written back after it, so a record read and written again keeps
// its bytes.
// Writing: each Append* function sets the header's length (and the counts and lengths named
// below) from the data, appends the record and, when its length is odd, one zero pad byte.
// ERR_ODS_TOO_LARGE when the data does not fit the record's length fields; ERR_ODS_BAD when the
// header carries a signature of the wrong form. Nothing is appended on failure.
//
// Thread-safe; views point into the caller's input.
#pragma once

#include <initializer_list>
#include <span>
#include <type_traits>
#include <vector>

#include "platform/ods/cd.h"

namespace platform {

// ===================================================================== records of a fixed size

// Reads a record that is its fixed part T alone (CDPARAGRAPH, CDPABREFERENCE, CDBEGINRECORD,
// CDENDRECORD, CDHOTSPOTEND, CDGRAPHIC, CDIMAGEHEADER, or the fixed part of any record above).
// The record must carry T's signature in T's header form and be at least as long as T; bytes past
// T are handed out in *rest when it is not null.
template <typename T>
[[nodiscard]] STATUS CdReadFixed(std::span<const BYTE> at, T* out,
                                 std::span<const BYTE>* rest = nullptr);

// Appends T followed by `tail` (for records with variable data), with the header's length set
// to the total, and the pad byte.
template <typename T>
[[nodiscard]] STATUS CdAppendFixed(const T& cd, std::vector<BYTE>* out,
                                   std::initializer_list<std::span<const BYTE>> tail = {});

// ---- implementation of the two templates ----
namespace cd_internal {
template <typename H>
constexpr CdForm FormOf() {
  if constexpr (std::is_same_v<H, BSIG>) return CdForm::kByte;
  if constexpr (std::is_same_v<H, WSIG>) return CdForm::kWord;
  return CdForm::kLong;
}
// The record that starts `at`, bounded by its length, after checking that it is a T.
[[nodiscard]] STATUS FrameRecord(std::span<const BYTE> at, CdForm form, WORD signature,
                                 size_t fixed_size, std::span<const BYTE>* record);
}  // namespace cd_internal

template <typename T>
[[nodiscard]] STATUS CdReadFixed(std::span<const BYTE> at, T* out, std::span<const BYTE>* rest) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  const T expected{};
  std::span<const BYTE> record;
  if (STATUS s =
          cd_internal::FrameRecord(at, cd_internal::FormOf<decltype(expected.Header)>(),
                                   expected.Header.Signature, ODSLength(T::kOdsType), &record);
      s != NOERROR) {
    return s;
  }
  size_t pos = 0;
  if (STATUS s = ODSReadMemory(record, &pos, out); s != NOERROR) return s;
  if (rest != nullptr) *rest = record.subspan(pos);
  return NOERROR;
}

template <typename T>
[[nodiscard]] STATUS CdAppendFixed(const T& cd, std::vector<BYTE>* out,
                                   std::initializer_list<std::span<const BYTE>> tail) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  uint64_t total = ODSLength(T::kOdsType);
  for (std::span<const BYTE> t : tail) total += t.size();
  constexpr CdForm form = cd_internal::FormOf<decltype(cd.Header)>();
  if (STATUS s = CdCheckHeader(form, cd.Header.Signature, total); s != NOERROR) return s;
  T copy = cd;
  copy.Header.Length = static_cast<decltype(copy.Header.Length)>(total);
  ODSWriteMemory(copy, out);
  for (std::span<const BYTE> t : tail) out->insert(out->end(), t.begin(), t.end());
  CdAppendPad(static_cast<DWORD>(total % 2), out);
  return NOERROR;
}

}  // namespace platform
