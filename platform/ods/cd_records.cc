/*
 * Decodes and encodes the CD records whose fixed part is followed by variable data: text runs,
 * paragraph styles, font tables, hotspot begins, resources, section bars and image segments. Each
 * reader lets CdReadFixed check the header and split off the fixed structure. It then carves the
 * rest of the record into views using the lengths and flags the fixed part holds, and fails with
 * ERR_ODS_BAD when they disagree. Each writer sets those fields from the data it is given and
 * hands the pieces to CdAppendFixed in stored order.
 */
#include "platform/ods/cd_records.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace cd_internal {

// Returns the whole record at the front of at as a view, after checking its form and signature. A
// zero length means a header-only record, so size falls back to header_size: a word header 0x85
// 0xFF 0x00 0x00 gives a 4-byte record. Smaller than the fixed part is ERR_ODS_BAD; longer than
// the input is ERR_ODS_SHORT.
STATUS FrameRecord(std::span<const BYTE> at, CdForm form, WORD signature, size_t fixed_size,
                   std::span<const BYTE>* record) {
  CdHeader h;
  if (STATUS s = CdReadHeader(at, &h); s != NOERROR) return s;
  if (h.form != form || h.signature != signature) return ERR_ODS_BAD;
  const size_t size = h.length != 0 ? h.length : h.header_size;
  if (size < fixed_size) return ERR_ODS_BAD;
  if (size > at.size()) return ERR_ODS_SHORT;
  *record = at.first(size);
  return NOERROR;
}

}  // namespace cd_internal

// ---------------------------------------------------------------- CDTEXT

STATUS ReadCdText(std::span<const BYTE> at, CdTextRecord* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  CdTextRecord v;
  std::span<const BYTE> rest;
  // For a text run, rest is the text itself, which has no length field of its own. It excludes the
  // pad byte, which lies outside the record's length.
  if (STATUS s = CdReadFixed(at, &v.cd, &rest); s != NOERROR) return s;
  v.text = AsText(rest);
  *out = v;
  return NOERROR;
}

STATUS AppendCdText(const CDTEXT& cd, std::string_view text, std::vector<BYTE>* out) {
  return CdAppendFixed(cd, out, {AsBytes(text)});
}

// ---------------------------------------------------------------- CDPABDEFINITION

STATUS ReadCdPabDefinition(std::span<const BYTE> at, CdPabDefinitionRecord* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  CdPabDefinitionRecord v;
  if (STATUS s = CdReadFixed(at, &v.cd, &v.extension); s != NOERROR) return s;
  *out = v;
  return NOERROR;
}

STATUS AppendCdPabDefinition(const CDPABDEFINITION& cd, std::span<const BYTE> extension,
                             std::vector<BYTE>* out) {
  return CdAppendFixed(cd, out, {extension});
}

// ---------------------------------------------------------------- CDFONTTABLE

std::string_view CdFaceName(const CDFACE& face) {
  // The name array is NUL-padded, so the name ends at the first NUL, or fills the array if there
  // is none.
  const auto end = std::find(face.Name.begin(), face.Name.end(), '\0');
  return {face.Name.data(), static_cast<size_t>(end - face.Name.begin())};
}

STATUS CdFaceSetName(CDFACE* face, std::string_view name) {
  if (face == nullptr) return ERR_INVALID_ARGUMENT;
  // One byte must stay free for a NUL. The tests show that 31 characters pass and 32 fail. A
  // refused name leaves the face unchanged.
  if (name.size() >= CDFACE_NAME_SIZE) return ERR_ODS_TOO_LARGE;
  // Clearing first removes any longer earlier name, so the result is NUL-terminated.
  face->Name.fill('\0');
  std::copy(name.begin(), name.end(), face->Name.begin());
  return NOERROR;
}

STATUS ReadCdFontTable(std::span<const BYTE> at, CdFontTableRecord* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  CdFontTableRecord v;
  std::span<const BYTE> tail;
  if (STATUS s = CdReadFixed(at, &v.cd, &tail); s != NOERROR) return s;
  const size_t face_size = ODSLength(ODS_CDFACE);
  // The count is checked against the bytes present before resizing, so a corrupt Fonts value
  // cannot make the vector allocate faces the record could not hold.
  if (size_t{v.cd.Fonts} * face_size > tail.size()) return ERR_ODS_BAD;
  v.faces.resize(v.cd.Fonts);
  size_t pos = 0;
  for (CDFACE& face : v.faces) {
    if (STATUS s = ODSReadMemory(tail, &pos, &face); s != NOERROR) return s;
  }
  // Bytes after the last descriptor are kept so that a rewrite reproduces them.
  v.rest = tail.subspan(pos);
  *out = std::move(v);
  return NOERROR;
}

STATUS AppendCdFontTable(std::span<const CDFACE> faces, std::span<const BYTE> rest,
                         std::vector<BYTE>* out) {
  // Fonts is a WORD. The total record size is a separate limit, which CdAppendFixed enforces.
  if (faces.size() > 0xFFFF) return ERR_ODS_TOO_LARGE;
  std::vector<BYTE> descriptors;
  for (const CDFACE& face : faces) ODSWriteMemory(face, &descriptors);
  CDFONTTABLE cd;
  cd.Fonts = static_cast<WORD>(faces.size());
  return CdAppendFixed(cd, out, {descriptors, rest});
}

// ---------------------------------------------------------------- CDHOTSPOTBEGIN

STATUS ReadCdHotspotBegin(std::span<const BYTE> at, CdHotspotBeginRecord* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  CdHotspotBeginRecord v;
  std::span<const BYTE> tail;
  if (STATUS s = CdReadFixed(at, &v.cd, &tail); s != NOERROR) return s;
  // DataLength counts the data right after the fixed part, and whatever follows it is kept as
  // rest.
  if (v.cd.DataLength > tail.size()) return ERR_ODS_BAD;
  v.data = AsText(tail.first(v.cd.DataLength));
  v.rest = tail.subspan(v.cd.DataLength);
  *out = v;
  return NOERROR;
}

STATUS AppendCdHotspotBegin(const CDHOTSPOTBEGIN& cd, std::string_view data,
                            std::span<const BYTE> rest, std::vector<BYTE>* out) {
  if (data.size() > 0xFFFF) return ERR_ODS_TOO_LARGE;
  // The copy lets DataLength come from data, so a stale value in cd is never written.
  CDHOTSPOTBEGIN fixed = cd;
  fixed.DataLength = static_cast<WORD>(data.size());
  return CdAppendFixed(fixed, out, {AsBytes(data), rest});
}

// ---------------------------------------------------------------- CDRESOURCE

STATUS ReadCdResource(std::span<const BYTE> at, CdResourceRecord* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  CdResourceRecord v;
  std::span<const BYTE> tail;
  if (STATUS s = CdReadFixed(at, &v.cd, &tail); s != NOERROR) return s;
  // The three strings lie back to back in stored order, and a single ok() check follows all three
  // reads.
  OdsReader r(tail);
  v.first = r.Text(v.cd.Length1);
  v.server_hint = r.Text(v.cd.ServerHintLength);
  v.file_hint = r.Text(v.cd.FileHintLength);
  if (!r.ok()) return ERR_ODS_BAD;  // the record's own lengths disagree
  v.rest = tail.subspan(r.pos());
  *out = v;
  return NOERROR;
}

STATUS AppendCdResource(const CDRESOURCE& cd, std::string_view first, std::string_view server_hint,
                        std::string_view file_hint, std::span<const BYTE> rest,
                        std::vector<BYTE>* out) {
  if (first.size() > 0xFFFF || server_hint.size() > 0xFFFF || file_hint.size() > 0xFFFF) {
    return ERR_ODS_TOO_LARGE;
  }
  CDRESOURCE fixed = cd;
  fixed.Length1 = static_cast<WORD>(first.size());
  fixed.ServerHintLength = static_cast<WORD>(server_hint.size());
  fixed.FileHintLength = static_cast<WORD>(file_hint.size());
  return CdAppendFixed(fixed, out,
                       {AsBytes(first), AsBytes(server_hint), AsBytes(file_hint), rest});
}

// ---------------------------------------------------------------- CDBAR

STATUS ReadCdBar(std::span<const BYTE> at, CdBarRecord* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  CdBarRecord v;
  std::span<const BYTE> tail;
  if (STATUS s = CdReadFixed(at, &v.cd, &tail); s != NOERROR) return s;
  OdsReader r(tail);
  // The colour WORD is present only when BARREC_HAS_COLOR is set. Otherwise the title starts right
  // after the fixed part.
  if ((v.cd.Flags & BARREC_HAS_COLOR) != 0) {
    v.color = r.U16();
    if (!r.ok()) return ERR_ODS_BAD;
  }
  v.title = AsText(tail.subspan(r.pos()));
  *out = v;
  return NOERROR;
}

STATUS AppendCdBar(const CDBAR& cd, WORD color, std::string_view title, std::vector<BYTE>* out) {
  std::vector<BYTE> color_bytes;
  // Without the flag, color is ignored, which mirrors ReadCdBar.
  if ((cd.Flags & BARREC_HAS_COLOR) != 0) OdsWriter(&color_bytes).U16(color);
  return CdAppendFixed(cd, out, {color_bytes, AsBytes(title)});
}

// ---------------------------------------------------------------- CDIMAGESEGMENT

STATUS ReadCdImageSegment(std::span<const BYTE> at, CdImageSegmentRecord* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  CdImageSegmentRecord v;
  std::span<const BYTE> tail;
  if (STATUS s = CdReadFixed(at, &v.cd, &tail); s != NOERROR) return s;
  // SegSize is the stored span, including any pad byte, and DataSize is the real image bytes. So
  // DataSize may not exceed SegSize, nor SegSize the bytes remaining.
  if (v.cd.DataSize > v.cd.SegSize || v.cd.SegSize > tail.size()) return ERR_ODS_BAD;
  v.data = tail.first(v.cd.DataSize);
  *out = v;
  return NOERROR;
}

STATUS AppendCdImageSegment(std::span<const BYTE> data, std::vector<BYTE>* out) {
  // The limit is 0xFFFE so that SegSize, rounded up to even, still fits a WORD: 0xFFFF would round
  // to 0x10000.
  if (data.size() > 0xFFFE) return ERR_ODS_TOO_LARGE;
  CDIMAGESEGMENT cd;
  cd.DataSize = static_cast<WORD>(data.size());
  // Odd data gets one zero pad byte inside the record. For example, 3 bytes give DataSize 3 and
  // SegSize 4.
  cd.SegSize = static_cast<WORD>(data.size() + data.size() % 2);
  static constexpr BYTE kPad[1] = {0};
  return CdAppendFixed(cd, out, {data, std::span<const BYTE>(kPad, data.size() % 2)});
}

}  // namespace platform
