/*
 * Reads and appends two CD records, a text run and a font table, each as a fixed part handled by
 * CdReadFixed or CdAppendFixed plus the bytes after it. Readers copy to the output only on
 * success, and the text, the font table's trailing bytes and the face names stay views into the
 * input.
 */
#include "platform/ods/cd_text.h"

#include <algorithm>

namespace platform {

// ---------------------------------------------------------------- CDTEXT

STATUS ReadCdText(std::span<const BYTE> at, CdTextRecord* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  CdTextRecord v;
  std::span<const BYTE> rest;
  if (STATUS s = CdReadFixed(at, &v.cd, &rest); s != NOERROR) return s;
  v.text = AsText(rest);
  *out = v;
  return NOERROR;
}

STATUS AppendCdText(const CDTEXT& cd, std::string_view text, std::vector<BYTE>* out) {
  return CdAppendFixed(cd, out, {AsBytes(text)});
}

// ---------------------------------------------------------------- CDFONTTABLE

std::string_view CdFaceName(const CDFACE& face) {
  const auto end = std::find(face.Name.begin(), face.Name.end(), '\0');
  return {face.Name.data(), static_cast<size_t>(end - face.Name.begin())};
}

STATUS CdFaceSetName(CDFACE* face, std::string_view name) {
  if (face == nullptr) return ERR_INVALID_ARGUMENT;
  if (name.size() >= CDFACE_NAME_SIZE) return ERR_ODS_TOO_LARGE;
  // Clearing all 32 bytes first drops a longer old name, and the size check above keeps at least
  // one NUL for CdFaceName.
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
  // Checks the count against the bytes before resizing, so a damaged count cannot allocate far
  // past the data: with 34-byte faces, 3 fonts need 102 bytes.
  if (size_t{v.cd.Fonts} * face_size > tail.size()) return ERR_ODS_BAD;
  v.faces.resize(v.cd.Fonts);
  size_t pos = 0;
  for (CDFACE& face : v.faces) {
    if (STATUS s = ODSReadMemory(tail, &pos, &face); s != NOERROR) return s;
  }
  v.rest = tail.subspan(pos);
  *out = std::move(v);
  return NOERROR;
}

STATUS AppendCdFontTable(std::span<const CDFACE> faces, std::span<const BYTE> rest,
                         std::vector<BYTE>* out) {
  // The count is stored in the WORD field Fonts.
  if (faces.size() > 0xFFFF) return ERR_ODS_TOO_LARGE;
  std::vector<BYTE> descriptors;
  for (const CDFACE& face : faces) ODSWriteMemory(face, &descriptors);
  CDFONTTABLE cd;
  cd.Fonts = static_cast<WORD>(faces.size());
  return CdAppendFixed(cd, out, {descriptors, rest});
}

}  // namespace platform
