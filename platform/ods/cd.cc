/*
 * Decodes, checks and encodes the three CD record header forms, and walks a stream of records.
 * CdReadHeader picks the form from the high byte of the first WORD and records the header size.
 * CdNextRecord uses that header to frame one record and to step an offset past the record and its
 * pad byte. EnumCdRecords repeats this until the offset reaches the stream's end. On the writing
 * side, CdAppendHeader runs CdCheckHeader before it writes anything, and CdAppendRecord copies a
 * record and pads it to an even length.
 */
#include "platform/ods/cd.h"

namespace platform {

CdForm CdSignatureForm(WORD signature) {
  // Any 0xFFxx value is word form. Of the other values, only the three image signatures use long
  // form, because a value below 0x100 cannot show by itself which of the two forms it was written
  // in.
  if ((signature & 0xFF00) == 0xFF00) return CdForm::kWord;
  switch (signature) {
    case SIG_CD_IMAGESEGMENT:
    case SIG_CD_IMAGEHEADER:
    case SIG_CD_GRAPHIC:
      return CdForm::kLong;
    default:
      return CdForm::kByte;
  }
}

BYTE CdHeaderSize(CdForm form) {
  switch (form) {
    case CdForm::kLong:
      return 6;
    case CdForm::kWord:
      return 4;
    case CdForm::kByte:
      break;
  }
  return 2;
}

STATUS CdReadHeader(std::span<const BYTE> at, CdHeader* out) {
  OdsReader r(at);
  const WORD first = r.U16();
  if (!r.ok()) return ERR_ODS_SHORT;
  CdHeader h;
  // The high byte picks the form: 0x00 is long form, 0xFF is word form, and anything else is byte
  // form, where that byte is itself the length. For example, a first WORD of 0x0681 gives
  // signature 0x81, length 6 and header size 2, with no further read.
  switch (first >> 8) {
    case 0x00:
      h.form = CdForm::kLong;
      h.signature = first;
      h.length = r.U32();
      break;
    case 0xFF:
      h.form = CdForm::kWord;
      h.signature = first;
      h.length = r.U16();
      break;
    default:
      h.form = CdForm::kByte;
      h.signature = first & 0x00FF;
      h.length = first >> 8;
      break;
  }
  if (!r.ok()) return ERR_ODS_SHORT;
  h.header_size = CdHeaderSize(h.form);
  *out = h;
  return NOERROR;
}

STATUS CdCheckHeader(CdForm form, WORD signature, uint64_t length) {
  switch (form) {
    case CdForm::kLong:
      // A zero length passes in every form except byte form. For example, a long-form header with
      // length 5 is ERR_ODS_BAD, while length 0 or 6 passes.
      if (signature > 0xFF || (length != 0 && length < 6)) return ERR_ODS_BAD;
      return length > 0xFFFFFFFF ? STATUS{ERR_ODS_TOO_LARGE} : NOERROR;
    case CdForm::kWord:
      if ((signature & 0xFF00) != 0xFF00 || (length != 0 && length < 4)) return ERR_ODS_BAD;
      return length > 0xFFFF ? STATUS{ERR_ODS_TOO_LARGE} : NOERROR;
    case CdForm::kByte:
      break;
  }
  // 0 and 255 in the length byte would make the header read back as long or word form.
  if (signature > 0xFF || length < 2) return ERR_ODS_BAD;
  return length > 0xFE ? STATUS{ERR_ODS_TOO_LARGE} : NOERROR;
}

STATUS CdAppendHeader(CdForm form, WORD signature, DWORD length, std::vector<BYTE>* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  if (STATUS s = CdCheckHeader(form, signature, length); s != NOERROR) return s;
  OdsWriter w(out);
  switch (form) {
    case CdForm::kLong:
      w.U16(signature);
      w.U32(length);
      break;
    case CdForm::kWord:
      w.U16(signature);
      w.U16(static_cast<WORD>(length));
      break;
    case CdForm::kByte:
      w.U8(static_cast<BYTE>(signature));
      w.U8(static_cast<BYTE>(length));
      break;
  }
  return NOERROR;
}

void CdAppendPad(DWORD record_length, std::vector<BYTE>* out) {
  if (record_length % 2 != 0) out->push_back(0);
}

void CdAppendRecord(std::span<const BYTE> record, std::vector<BYTE>* out) {
  out->insert(out->end(), record.begin(), record.end());
  CdAppendPad(static_cast<DWORD>(record.size() % 2), out);
}

STATUS CdNextRecord(std::span<const BYTE> stream, size_t* offset, CdRecord* out) {
  if (offset == nullptr || out == nullptr) return ERR_INVALID_ARGUMENT;
  if (*offset > stream.size()) return ERR_ODS_SHORT;
  const std::span<const BYTE> rest = stream.subspan(*offset);
  CdHeader h;
  if (STATUS s = CdReadHeader(rest, &h); s != NOERROR) return s;
  if (h.length != 0 && h.length < h.header_size) return ERR_ODS_BAD;
  // A stored length of 0 frames the header alone, so the walk still moves forward by the header
  // size.
  const size_t size = h.length != 0 ? h.length : h.header_size;
  if (size > rest.size()) return ERR_ODS_SHORT;
  out->header = h;
  out->offset = *offset;
  out->bytes = rest.first(size);
  // The pad byte of an odd record may be missing at the very end of a stream.
  *offset += size + (size % 2);
  // Clamping keeps the offset inside the stream, so EnumCdRecords stops. For example, a 7-byte
  // record at offset 0 of a 7-byte stream moves the offset to 8, which is clamped to 7.
  if (*offset > stream.size()) *offset = stream.size();
  return NOERROR;
}

STATUS EnumCdRecords(std::span<const BYTE> stream, const CdRecordAction& action) {
  size_t offset = 0;
  while (offset < stream.size()) {
    CdRecord record;
    if (STATUS s = CdNextRecord(stream, &offset, &record); s != NOERROR) return s;
    if (STATUS s = action(record); s != NOERROR) return s;
  }
  return NOERROR;
}

STATUS EnumCompositeBuffer(std::span<const BYTE> value, const CdRecordAction& action) {
  OdsReader r(value);
  const WORD type = r.U16();
  if (!r.ok()) return ERR_ODS_SHORT;
  if (type != TYPE_COMPOSITE) return ERR_ITEM_TYPE;
  // Offsets in the records handed out count from just after the type word.
  return EnumCdRecords(value.subspan(2), action);
}

}  // namespace platform
