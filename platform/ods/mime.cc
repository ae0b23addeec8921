/*
 * Splits and builds MIME part item data: a MIME_PART header read or written field by field through
 * OdsVisit, then the boundary, headers and body texts whose lengths the header carries.
 * MimePartSplitValue reads and checks the type word before handing the rest to MimePartSplit, and
 * the single-body AppendMimePart forwards to the piece-list form.
 */
#include "platform/ods/mime.h"

namespace platform {

STATUS MimePartSplit(std::span<const BYTE> data, MimePartView* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  OdsReader r(data);
  MimePartView v;
  OdsVisit(r, v.header);
  if (!r.ok()) return ERR_ODS_SHORT;
  const MIME_PART& h = v.header;
  // Summed in size_t so two WORDs cannot wrap, and passing this check keeps the body length below
  // from going negative: a byte count of 41 with lengths 6 and 28 leaves a 7-byte body.
  if (size_t{h.BoundaryLen} + h.HeadersLen > h.ByteCount) return ERR_ODS_BAD;
  v.boundary = r.Text(h.BoundaryLen);
  v.headers = r.Text(h.HeadersLen);
  v.body = r.Text(size_t{h.ByteCount} - h.BoundaryLen - h.HeadersLen);
  if (!r.ok()) return ERR_ODS_SHORT;
  *out = v;
  return NOERROR;
}

STATUS MimePartSplitValue(std::span<const BYTE> value, MimePartView* out) {
  OdsReader r(value);
  const WORD type = r.U16();
  if (!r.ok()) return ERR_ODS_SHORT;
  if (type != TYPE_MIME_PART) return ERR_ITEM_TYPE;
  // Skips the two type-word bytes just read.
  return MimePartSplit(value.subspan(2), out);
}

STATUS AppendMimePart(const MIME_PART& header, std::string_view boundary, std::string_view headers,
                      std::string_view body, bool with_type_word, std::vector<BYTE>* out) {
  return AppendMimePart(header, boundary, headers, std::span<const std::string_view>(&body, 1),
                        with_type_word, out);
}

STATUS AppendMimePart(const MIME_PART& header, std::string_view boundary, std::string_view headers,
                      std::span<const std::string_view> body, bool with_type_word,
                      std::vector<BYTE>* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  size_t total = boundary.size() + headers.size();
  for (std::string_view piece : body) total += piece.size();
  // Checked before any write, so an oversized part appends nothing, and each WORD cast below then
  // fits.
  if (total > 0xFFFF) return ERR_ODS_TOO_LARGE;
  MIME_PART h = header;
  h.ByteCount = static_cast<WORD>(total);
  h.BoundaryLen = static_cast<WORD>(boundary.size());
  h.HeadersLen = static_cast<WORD>(headers.size());
  // The texts are the bulk of a part, its body maybe in several pieces: room for the whole part
  // once, before the header's fields go in one by one.
  out->reserve(out->size() + (with_type_word ? 2 : 0) + ODSLength(ODS_MIME_PART) + total);
  OdsWriter w(out);
  if (with_type_word) w.U16(TYPE_MIME_PART);
  OdsVisit(w, h);
  w.Text(boundary);
  w.Text(headers);
  for (std::string_view piece : body) w.Text(piece);
  return NOERROR;
}

}  // namespace platform
