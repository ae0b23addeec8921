/*
 * Implements the little-endian field reader and writer declared in ods.h, and the table of fixed
 * structure sizes. Every reader call first asks Have; once that fails the reader stays failed, so
 * each later read gives zero or an empty view without touching memory past the span. The writer
 * only appends, except the Patch calls, which overwrite bytes already appended.
 */
#include "platform/ods/ods.h"

#include <cstring>

namespace platform {

bool OdsReader::Have(size_t n) {
  // Comparing n with what is left, rather than pos_ + n with the size, keeps a huge n from
  // wrapping. pos_ never exceeds the size, so the subtraction cannot underflow. Nothing sets ok_
  // back to true.
  if (ok_ && n <= in_.size() - pos_) return true;
  ok_ = false;
  return false;
}

BYTE OdsReader::U8() {
  return Have(1) ? in_[pos_++] : 0;
}

WORD OdsReader::U16() {
  if (!Have(2)) return 0;
  // Low byte first: the bytes 0x02 0x03 give 0x0302.
  const WORD v = static_cast<WORD>(in_[pos_] | in_[pos_ + 1] << 8);
  pos_ += 2;
  return v;
}

DWORD OdsReader::U32() {
  if (!Have(4)) return 0;
  const DWORD v = DWORD{in_[pos_]} | DWORD{in_[pos_ + 1]} << 8 | DWORD{in_[pos_ + 2]} << 16 |
                  DWORD{in_[pos_ + 3]} << 24;
  pos_ += 4;
  return v;
}

double OdsReader::F64() {
  if (!Have(8)) return 0;
  uint64_t bits = 0;
  // Runs from the last byte down, so that byte ends up most significant. memcpy then moves the 64
  // bits into the double without aliasing it.
  for (int i = 7; i >= 0; --i) bits = bits << 8 | in_[pos_ + static_cast<size_t>(i)];
  pos_ += 8;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

TIMEDATE OdsReader::TimeDate() {
  TIMEDATE t;
  t.Innards[0] = U32();
  t.Innards[1] = U32();
  // The first half may already be filled when the second runs short, so a failed read returns an
  // all-zero value instead of half a value.
  return ok_ ? t : TIMEDATE{};
}

std::span<const BYTE> OdsReader::Bytes(size_t n) {
  if (!Have(n)) return {};
  // The result is a view into the caller's input, valid only as long as that input.
  std::span<const BYTE> v = in_.subspan(pos_, n);
  pos_ += n;
  return v;
}

std::string_view OdsReader::Text(size_t n) {
  return AsText(Bytes(n));
}

void OdsWriter::U16(WORD v) {
  out_->push_back(static_cast<BYTE>(v));
  out_->push_back(static_cast<BYTE>(v >> 8));
}

void OdsWriter::U32(DWORD v) {
  for (int i = 0; i < 4; ++i) out_->push_back(static_cast<BYTE>(v >> (8 * i)));
}

void OdsWriter::F64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i) out_->push_back(static_cast<BYTE>(bits >> (8 * i)));
}

void OdsWriter::TimeDate(const TIMEDATE& v) {
  U32(v.Innards[0]);
  U32(v.Innards[1]);
}

void OdsWriter::PatchU16(size_t at, WORD v) {
  // A field that does not lie wholly inside the bytes already written is left alone, and nothing
  // is reported.
  if (at + 2 > out_->size()) return;
  (*out_)[at] = static_cast<BYTE>(v);
  (*out_)[at + 1] = static_cast<BYTE>(v >> 8);
}

void OdsWriter::PatchU32(size_t at, DWORD v) {
  if (at + 4 > out_->size()) return;
  for (size_t i = 0; i < 4; ++i) (*out_)[at + i] = static_cast<BYTE>(v >> (8 * i));
}

WORD ODSLength(OdsType type) {
  // Kept in the order of the enum; the tests check each entry against the bytes its structure
  // writes.
  static constexpr WORD kLengths[ODS_TYPE_COUNT] = {
      2,   // ODS_WORD
      4,   // ODS_DWORD
      8,   // ODS_NUMBER
      8,   // ODS_TIMEDATE
      16,  // ODS_NUMBER_PAIR
      16,  // ODS_TIMEDATE_PAIR
      2,   // ODS_LIST
      4,   // ODS_RANGE
      2,   // ODS_BSIG
      4,   // ODS_WSIG
      6,   // ODS_LSIG
      20,  // ODS_MIME_PART
      8,   // ODS_CDTEXT
      2,   // ODS_CDPARAGRAPH
      70,  // ODS_CDPABDEFINITION
      4,   // ODS_CDPABREFERENCE
      6,   // ODS_CDFONTTABLE
      34,  // ODS_CDFACE
      6,   // ODS_CDBEGINRECORD
      6,   // ODS_CDENDRECORD
      12,  // ODS_CDHOTSPOTBEGIN
      2,   // ODS_CDHOTSPOTEND
      26,  // ODS_CDRESOURCE
      8,   // ODS_CDBAR
      28,  // ODS_CDGRAPHIC
      28,  // ODS_CDIMAGEHEADER
      10,  // ODS_CDIMAGESEGMENT
      14,  // ODS_CDTABLEBEGIN
      18,  // ODS_CDTABLECELL
      6,   // ODS_CDTABLEEND
      6,   // ODS_OBJECT_DESCRIPTOR
      36,  // ODS_FILEOBJECT
      16,  // ODS_UNID
  };
  // ODS_TYPE_COUNT and any value past it give 0.
  return type < ODS_TYPE_COUNT ? kLengths[type] : 0;
}

}  // namespace platform
