// Canonical (stored) byte formats: the little-endian reader and writer that every stored structure
// goes through, the structure-type enum with the fixed length of each structure, and the
// ODSReadMemory / ODSWriteMemory operations over typed structures.
//
// Nothing here casts memory: each field is read and written one at a time, so the stored form is
// the same whatever the compiler does to struct layout. A reader never reads past the end of its
// span; a short read is reported (ERR_ODS_SHORT) and leaves the caller's structure unchanged.
// The formats themselves are documented, each once, beside their structures:
//   platform/ods/item_types.h  the item type words (TYPE_*)
//   platform/ods/values.h      item values (type word, text lists, numbers, times, ranges)
//   platform/ods/mime.h        the MIME part item
//   platform/ods/cd.h          CD record headers, the rich-text walker, CD records
//   platform/ods/fileobject.h  the file object descriptor ($FILE)
//
// Thread-safety: plain functions over caller-owned buffers; no shared state. Lifetimes: readers
// and every view (string_view, span) handed out point into the caller's input and live as long as
// that input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/ods/item_types.h"

namespace platform {

// ---------------------------------------------------------------- little-endian reader / writer

// Reads fields in order from a span. The first read that would pass the end fails the reader:
// it and every later read give zero/empty and ok() turns false.
class OdsReader {
 public:
  explicit OdsReader(std::span<const BYTE> in, size_t pos = 0)
      : in_(in), pos_(pos <= in.size() ? pos : in.size()), ok_(pos <= in.size()) {}

  bool ok() const { return ok_; }
  [[nodiscard]] STATUS status() const { return ok_ ? NOERROR : STATUS{ERR_ODS_SHORT}; }
  size_t pos() const { return pos_; }
  size_t remaining() const { return in_.size() - pos_; }

  BYTE U8();
  WORD U16();
  DWORD U32();
  double F64();
  TIMEDATE TimeDate();
  std::span<const BYTE> Bytes(size_t n);
  std::string_view Text(size_t n);
  void Skip(size_t n) { Bytes(n); }

  // Field visitors (see OdsVisit below).
  void operator()(BYTE& v) { v = U8(); }
  void operator()(char& v) { v = static_cast<char>(U8()); }
  void operator()(WORD& v) { v = U16(); }
  void operator()(DWORD& v) { v = U32(); }
  void operator()(double& v) { v = F64(); }
  void operator()(TIMEDATE& v) { v = TimeDate(); }

 private:
  bool Have(size_t n);
  std::span<const BYTE> in_;
  size_t pos_;
  bool ok_;
};

// Appends fields to a vector.
class OdsWriter {
 public:
  explicit OdsWriter(std::vector<BYTE>* out) : out_(out) {}

  size_t size() const { return out_->size(); }
  void U8(BYTE v) { out_->push_back(v); }
  void U16(WORD v);
  void U32(DWORD v);
  void F64(double v);
  void TimeDate(const TIMEDATE& v);
  void Bytes(std::span<const BYTE> v) { out_->insert(out_->end(), v.begin(), v.end()); }
  // As bytes: chars inserted into a byte vector would be converted one at a time, not copied as
  // a block.
  void Text(std::string_view v) {
    const BYTE* p = reinterpret_cast<const BYTE*>(v.data());
    out_->insert(out_->end(), p, p + v.size());
  }
  void Zeros(size_t n) { out_->insert(out_->end(), n, BYTE{0}); }
  // Overwrites a field written earlier (a length known only at the end).
  void PatchU16(size_t at, WORD v);
  void PatchU32(size_t at, DWORD v);

  void operator()(BYTE& v) { U8(v); }
  void operator()(char& v) { U8(static_cast<BYTE>(v)); }
  void operator()(WORD& v) { U16(v); }
  void operator()(DWORD& v) { U32(v); }
  void operator()(double& v) { F64(v); }
  void operator()(TIMEDATE& v) { TimeDate(v); }

 private:
  std::vector<BYTE>* out_;
};

inline std::span<const BYTE> AsBytes(std::string_view s) {
  return {reinterpret_cast<const BYTE*>(s.data()), s.size()};
}
inline std::string_view AsText(std::span<const BYTE> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// ---------------------------------------------------------------- structure types

// One entry per stored structure; ODSLength gives its fixed (on-disk) size in bytes. Variable
// data that follows a fixed part (texts, face descriptors, image bytes) is not counted.
enum OdsType : WORD {
  ODS_WORD = 0,
  ODS_DWORD,
  ODS_NUMBER,
  ODS_TIMEDATE,
  ODS_NUMBER_PAIR,
  ODS_TIMEDATE_PAIR,
  ODS_LIST,
  ODS_RANGE,
  ODS_BSIG,
  ODS_WSIG,
  ODS_LSIG,
  ODS_MIME_PART,
  ODS_CDTEXT,
  ODS_CDPARAGRAPH,
  ODS_CDPABDEFINITION,
  ODS_CDPABREFERENCE,
  ODS_CDFONTTABLE,
  ODS_CDFACE,
  ODS_CDBEGINRECORD,
  ODS_CDENDRECORD,
  ODS_CDHOTSPOTBEGIN,
  ODS_CDHOTSPOTEND,
  ODS_CDRESOURCE,
  ODS_CDBAR,
  ODS_CDGRAPHIC,
  ODS_CDIMAGEHEADER,
  ODS_CDIMAGESEGMENT,
  ODS_CDTABLEBEGIN,
  ODS_CDTABLECELL,
  ODS_CDTABLEEND,
  ODS_OBJECT_DESCRIPTOR,
  ODS_FILEOBJECT,
  ODS_UNID,
  ODS_TYPE_COUNT
};

// The fixed size of a structure; 0 for a value outside the enum.
WORD ODSLength(OdsType type);

// Every typed structure T below has `static constexpr OdsType kOdsType` and a field visitor
// `template <class IO> void OdsVisit(IO& io, T& s)` that names its fields in stored order; the
// one list serves both directions, so reading and writing cannot drift apart.

// Reads one T at in[*pos] and advances *pos past it. ERR_ODS_SHORT (nothing changed) when the
// span ends first; ERR_INVALID_ARGUMENT for null pointers.
template <typename T>
[[nodiscard]] STATUS ODSReadMemory(std::span<const BYTE> in, size_t* pos, T* out) {
  if (pos == nullptr || out == nullptr) return ERR_INVALID_ARGUMENT;
  OdsReader r(in, *pos);
  T tmp{};
  OdsVisit(r, tmp);
  if (!r.ok()) return ERR_ODS_SHORT;
  *out = tmp;
  *pos = r.pos();
  return NOERROR;
}

// Appends one T in stored form.
template <typename T>
void ODSWriteMemory(const T& in, std::vector<BYTE>* out) {
  OdsWriter w(out);
  T copy = in;
  OdsVisit(w, copy);
}

// Writes one T into out[*pos] and advances *pos. ERR_BUFFER_TOO_SMALL (nothing written) when it
// does not fit.
template <typename T>
[[nodiscard]] STATUS ODSWriteMemory(const T& in, std::span<BYTE> out, size_t* pos) {
  if (pos == nullptr) return ERR_INVALID_ARGUMENT;
  std::vector<BYTE> bytes;
  ODSWriteMemory(in, &bytes);
  if (*pos > out.size() || out.size() - *pos < bytes.size()) return ERR_BUFFER_TOO_SMALL;
  std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<ptrdiff_t>(*pos));
  *pos += bytes.size();
  return NOERROR;
}

// Plain numbers: WORD (2 bytes), DWORD (4), NUMBER (IEEE 754 double, 8), all little-endian.
template <class IO>
void OdsVisit(IO& io, WORD& v) {
  io(v);
}
template <class IO>
void OdsVisit(IO& io, DWORD& v) {
  io(v);
}
template <class IO>
void OdsVisit(IO& io, double& v) {
  io(v);
}

// A TIMEDATE is stored as its two DWORDs, Innards[0] first (8 bytes).
template <class IO>
void OdsVisit(IO& io, TIMEDATE& t) {
  io(t.Innards[0]);
  io(t.Innards[1]);
}

// A UNID is stored as its four DWORDs: File[0], File[1], Note[0], Note[1] (16 bytes).
template <class IO>
void OdsVisit(IO& io, UNID& u) {
  io(u.File[0]);
  io(u.File[1]);
  io(u.Note[0]);
  io(u.Note[1]);
}

}  // namespace platform
