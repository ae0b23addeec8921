/*
 * Frames one record for CdReadFixed: it reads the header, rejects another form or signature, and
 * bounds the record by its stored length, or by its header alone when that length is 0.
 */
#include "platform/ods/cd_fixed.h"

namespace platform {

namespace cd_internal {

STATUS FrameRecord(std::span<const BYTE> at, CdForm form, WORD signature, size_t fixed_size,
                   std::span<const BYTE>* record) {
  CdHeader h;
  if (STATUS s = CdReadHeader(at, &h); s != NOERROR) return s;
  if (h.form != form || h.signature != signature) return ERR_ODS_BAD;
  const size_t size = h.length != 0 ? h.length : h.header_size;
  // This is checked before the span's size, so a record too short for its fixed part is
  // ERR_ODS_BAD even when it is also cut.
  if (size < fixed_size) return ERR_ODS_BAD;
  if (size > at.size()) return ERR_ODS_SHORT;
  *record = at.first(size);
  return NOERROR;
}

}  // namespace cd_internal

}  // namespace platform
