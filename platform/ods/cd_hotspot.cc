/*
 * Reads and writes hotspot-begin, resource and section-bar records on top of CdReadFixed and
 * CdAppendFixed. Each reader takes the fixed part, then splits the bytes after it by the length
 * fields or flags that the fixed part carries. Each writer sets those fields from its arguments
 * and hands the variable parts to CdAppendFixed as its tail, in the order the reader expects them.
 */
#include "platform/ods/cd_hotspot.h"

namespace platform {

// ---------------------------------------------------------------- CDHOTSPOTBEGIN

STATUS ReadCdHotspotBegin(std::span<const BYTE> at, CdHotspotBeginRecord* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  CdHotspotBeginRecord v;
  std::span<const BYTE> tail;
  if (STATUS s = CdReadFixed(at, &v.cd, &tail); s != NOERROR) return s;
  // A data length past the record's tail is ERR_ODS_BAD. Whatever follows the data is kept in rest
  // so it can be written back.
  if (v.cd.DataLength > tail.size()) return ERR_ODS_BAD;
  v.data = AsText(tail.first(v.cd.DataLength));
  v.rest = tail.subspan(v.cd.DataLength);
  *out = v;
  return NOERROR;
}

STATUS AppendCdHotspotBegin(const CDHOTSPOTBEGIN& cd, std::string_view data,
                            std::span<const BYTE> rest, std::vector<BYTE>* out) {
  // Only the DataLength field is checked here; CdAppendFixed still rejects a total past 0xFFFF.
  // For example, 65530 data bytes give 12 + 65530 = 65542 and ERR_ODS_TOO_LARGE.
  if (data.size() > 0xFFFF) return ERR_ODS_TOO_LARGE;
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
  OdsReader r(tail);
  // The three strings are read back to back, in the order of their length fields. Lengths that
  // together run past the tail leave the reader failed, which the check below catches.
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
  // Each string length must fit its WORD field. The whole record must also fit the word-form
  // limit, which CdAppendFixed checks.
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
  // The colour WORD exists only with BARREC_HAS_COLOR; without the flag, color stays 0.
  if ((v.cd.Flags & BARREC_HAS_COLOR) != 0) {
    v.color = r.U16();
    if (!r.ok()) return ERR_ODS_BAD;
  }
  // The title has no length field: it is every byte left in the record after the fixed part and
  // the optional colour.
  v.title = AsText(tail.subspan(r.pos()));
  *out = v;
  return NOERROR;
}

STATUS AppendCdBar(const CDBAR& cd, WORD color, std::string_view title, std::vector<BYTE>* out) {
  std::vector<BYTE> color_bytes;
  // The colour is written only when the flag is set, so the reader finds it where it looks;
  // without the flag the color argument is ignored. For example, a 5-byte title without colour
  // gives length 8 + 5 = 13 and one pad byte.
  if ((cd.Flags & BARREC_HAS_COLOR) != 0) OdsWriter(&color_bytes).U16(color);
  return CdAppendFixed(cd, out, {color_bytes, AsBytes(title)});
}

}  // namespace platform
