/*
 * Reads and writes CDIMAGESEGMENT records on top of CdReadFixed and CdAppendFixed, checking or
 * setting the data and segment sizes that frame the image bytes.
 */
#include "platform/ods/cd_graphic.h"

namespace platform {

// ---------------------------------------------------------------- CDIMAGESEGMENT

STATUS ReadCdImageSegment(std::span<const BYTE> at, CdImageSegmentRecord* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  CdImageSegmentRecord v;
  std::span<const BYTE> tail;
  if (STATUS s = CdReadFixed(at, &v.cd, &tail); s != NOERROR) return s;
  // DataSize must not exceed SegSize, and SegSize must fit in the bytes after the fixed part. Only
  // DataSize bytes are handed out, so the segment's pad byte is dropped.
  if (v.cd.DataSize > v.cd.SegSize || v.cd.SegSize > tail.size()) return ERR_ODS_BAD;
  v.data = tail.first(v.cd.DataSize);
  *out = v;
  return NOERROR;
}

STATUS AppendCdImageSegment(std::span<const BYTE> data, std::vector<BYTE>* out) {
  // 65535 bytes would round up to a segment size of 65536, which does not fit a WORD.
  if (data.size() > 0xFFFE) return ERR_ODS_TOO_LARGE;
  CDIMAGESEGMENT cd;
  cd.DataSize = static_cast<WORD>(data.size());
  // For example, 5 data bytes give SegSize 6, one pad byte in the tail, and a record length of 10
  // + 6 = 16.
  cd.SegSize = static_cast<WORD>(data.size() + data.size() % 2);
  static constexpr BYTE kPad[1] = {0};
  return CdAppendFixed(cd, out, {data, std::span<const BYTE>(kPad, data.size() % 2)});
}

}  // namespace platform
