// The pictures of an HTML signature as inline parts.
//
// Log texts are the system's own, misspellings included: keep them as they are.
#include "emailmime/inline_images.h"

#include <cstdio>
#include <set>

#include "emailmime/charset.h"
#include "emailmime/header_block.h"
#include "emailmime/mime_insert.h"
#include "emailmime/part_header.h"
#include "extmngr/items.h"
#include "extmngr/log.h"
#include "platform/storage/nsf.h"

namespace emailmime {

using zodi::LogLine;

namespace {

// The ID goes in angle brackets in Content-ID, while the HTML refers to it bare, after "cid:".
MIMESTRUCT ImagePart(const std::string& subtype, const std::string& cid, std::string_view bytes) {
  MIMESTRUCT p;
  p.header.Version = platform::MIME_PART_VERSION;
  p.header.PartType = platform::MIME_PART_BODY;
  p.headers = "Content-Type: image/" + subtype + "\r\nContent-Transfer-Encoding: base64\r\n" +
              "Content-ID: <" + cid + ">\r\nContent-Disposition: inline\r\n\r\n";
  p.body = EncodeTransferEncoding(bytes, TransferEncoding::kBase64);
  p.changed = true;
  return p;
}

// Every "cid:<from>" of the HTML (ASCII case ignored in the scheme) becomes "cid:<to>".
void RenameCidReferences(icu::UnicodeString* html, const std::string& from, const std::string& to) {
  if (from == to) return;
  const icu::UnicodeString old_ref = icu::UnicodeString::fromUTF8("cid:" + from);
  const icu::UnicodeString new_ref = icu::UnicodeString::fromUTF8("cid:" + to);
  // The lower-cased copy is used only to find the scheme; each replacement is made in both
  // strings, so their positions stay aligned even when the new ID differs in length.
  icu::UnicodeString folded(*html);
  folded.toLower();  // only to find "cid:"; the ID itself is compared exactly below
  for (int32_t at = folded.indexOf(u"cid:"); at >= 0; at = folded.indexOf(u"cid:", at + 4)) {
    // Skipped when the text after "cid:" differs from `from`, which is compared with case kept, on
    // the original HTML.
    if (html->compare(at + 4, old_ref.length() - 4, old_ref, 4, old_ref.length() - 4) != 0)
      continue;
    // The reference ends with the ID: a quote, blank or ">" follows.
    const int32_t end = at + old_ref.length();
    if (end < html->length()) {
      const char16_t c = html->charAt(end);
      if (c != u'"' && c != u'\'' && c != u' ' && c != u'>' && c != u'\t' && c != u'\r' &&
          c != u'\n')
        continue;
    }
    html->replace(at, old_ref.length(), new_ref);
    folded.replace(at, old_ref.length(), new_ref);
  }
}

bool IsSimpleToken(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Drops brackets and blanks wherever they appear and lowers ASCII letters, so "<Logo@X> " and
// "logo@x" share a key and count as one ID.
std::string ContentIdKey(std::string_view value) {
  std::string s;
  for (char c : value) {
    if (c == '<' || c == '>' || c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    s += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return s;
}

std::set<std::string> ContentIdsInUse(const MimeParts& parts) {
  std::set<std::string> ids;
  for (size_t i = 1; i <= parts.GetNumberOfParts(); ++i) {
    // The reading each part keeps of its header block says whether there is a Content-ID at all;
    // most parts have none.
    if (!parts.GetMimeStruct(i)->HeaderInfo().hasContentId) continue;
    const HeaderBlock block = SplitHeaderBlock(parts.GetMimeStruct(i)->headers);
    if (const HeaderField* f = FindField(block, "Content-ID")) ids.insert(ContentIdKey(f->value));
  }
  return ids;
}

// The suffix goes before the '@', or at the end when there is none: with "logo@x" taken, the
// result is "logo-2@x", then "logo-3@x". The result joins *used so later calls avoid it.
std::string UniqueContentId(std::string_view base, std::set<std::string>* used) {
  std::string cid(base);
  const size_t at = base.find('@');
  for (int k = 2; used->contains(ContentIdKey(cid)); ++k) {
    const std::string suffix = "-" + std::to_string(k);
    cid = at == std::string_view::npos
              ? std::string(base) + suffix
              : std::string(base.substr(0, at)) + suffix + std::string(base.substr(at));
  }
  used->insert(ContentIdKey(cid));
  return cid;
}

// Keeps only non-null data of a known format; returns the image's 1-based number, which is the n
// of its placeholder, or -1 when the data is refused.
int BinaryData::AddImage(std::shared_ptr<const std::string> data,
                         const icu::UnicodeString& attributes) {
  if (data == nullptr) return -1;
  const ImageType type = DetectImageType(*data);
  if (type == kImageUnknown) return -1;
  items_.push_back(BinaryDataStruct{std::move(data), type, attributes});
  return static_cast<int>(items_.size());
}

icu::UnicodeString ImagePlaceholder(size_t n) {
  return icu::UnicodeString::fromUTF8("<<image" + std::to_string(n) + ">>");
}

std::string MessageImageId(platform::NOTEHANDLE note) {
  // A local-signature run works on a message that was never stored: the caller names it.
  if (zodi::ReadSwitch(note, "LocalSignatureEmail")) {
    // The ID goes into Content-IDs and src attributes, so only a simple token is taken; anything
    // else falls back to the note's UNID.
    const std::string dummy = zodi::ReadItemText(note, "VXDummyUNID", 256);
    if (IsSimpleToken(dummy)) return dummy;
    if (!dummy.empty()) LogLine(0, "MakeImageContentID-VXDummyUNID is not a simple token", 0, 0);
  }
  const platform::UNID u = platform::NSFNoteGetUNID(note);
  char buf[40];
  // Each of File[1], File[0], Note[1] and Note[0] is written as %8.8x hex, with no separator
  // between them.
  std::snprintf(buf, sizeof buf, "%8.8x%8.8x%8.8x%8.8x", u.File[1], u.File[0], u.Note[1],
                u.Note[0]);
  return buf;
}

// With id "abc", n = 2 and position 3 the result is "image2_3@abc"; a position of 0 or 1 adds
// nothing.
std::string MakeImageContentID(std::string_view id, size_t n, size_t position) {
  std::string cid = "image" + std::to_string(n);
  if (position > 1) cid += "_" + std::to_string(position);
  return cid + "@" + std::string(id);
}

std::vector<MIMESTRUCT> ParseHTMLImages(const BinaryData& images, std::string_view id,
                                        size_t position, std::set<std::string>* used,
                                        icu::UnicodeString* html) {
  std::vector<MIMESTRUCT> out;
  // Walks the images from last to first and puts each part in front, so out lists them in
  // ascending number; an image whose placeholder is absent gets no part and no ID.
  for (size_t n = images.count(); n >= 1; --n) {
    const BinaryDataStruct* image = images.image(n);
    const icu::UnicodeString placeholder = ImagePlaceholder(n);
    int32_t at = html->indexOf(placeholder);
    if (at < 0) continue;
    const std::string subtype(ImageSubtype(image->type));
    const std::string cid =
        UniqueContentId(MakeImageContentID(id, n, position) + "." + subtype, used);
    icu::UnicodeString tag = icu::UnicodeString::fromUTF8("<img src=\"cid:" + cid + "\"");
    if (!image->attributes.isEmpty()) tag.append(u' ').append(image->attributes);
    tag += u'>';
    // Every copy of the placeholder shows the same picture.
    for (; at >= 0; at = html->indexOf(placeholder, at + tag.length()))
      html->replace(at, placeholder.length(), tag);
    out.insert(out.begin(), ImagePart(subtype, cid, *image->data));
  }
  return out;
}

bool PrepareSignatureImagePart(std::string_view headers, std::string_view body,
                               std::set<std::string>* used, icu::UnicodeString* html,
                               MIMESTRUCT* out) {
  const HeaderBlock block = SplitHeaderBlock(headers);
  const HeaderField* id_field = FindField(block, "Content-ID");
  if (id_field == nullptr) return false;
  std::string old_id(id_field->value);
  while (!old_id.empty() && (old_id.front() == ' ' || old_id.front() == '<')) old_id.erase(0, 1);
  while (!old_id.empty() && (old_id.back() == ' ' || old_id.back() == '>' ||
                             old_id.back() == '\r' || old_id.back() == '\n'))
    old_id.pop_back();
  if (old_id.empty()) return false;
  const PartHeaderInfo info = ReadPartHeader(headers);
  const std::string bytes = DecodeTransferEncoding(body, ParseTransferEncoding(info.encoding));
  if (bytes.empty()) return false;
  const ImageType type = DetectImageType(bytes);
  std::string subtype(ImageSubtype(type));
  if (subtype.empty()) {
    // Not a picture we can tell: it keeps its declared type.
    subtype = info.type.starts_with("image/") ? info.type.substr(6) : std::string();
    // A declared subtype is kept only if it is a header token, since it goes into the new
    // Content-Type.
    if (subtype.empty() || !IsHeaderToken(subtype)) return false;
  }
  // The HTML's references to the old ID are renamed to the unique one before the part is rebuilt
  // as base64; *out is written only on success.
  const std::string cid = UniqueContentId(old_id, used);
  RenameCidReferences(html, old_id, cid);
  *out = ImagePart(subtype, cid, bytes);
  return true;
}

bool AddImageParts(MimeParts* parts, std::vector<MIMESTRUCT> image_parts) {
  // With nothing to insert, the parts stay as they are and the call succeeds.
  if (image_parts.empty()) return true;
  MimeLayout layout;
  // Adds the related container around the user's text when the message has none.
  if (!Configure(parts, &layout, /*related=*/true, /*mixed=*/false, false) || parts->error() ||
      layout.relatedBoundary.empty()) {
    LogLine(1, "ParseHTMLImages: unable to determine Image insertion point", 0, 0);
    parts->SetError();
    return false;
  }
  const std::string epilog = "--" + layout.relatedBoundary + "--";
  size_t at = 0;
  // Looks for the first closing boundary of the related container; 0 means none was found, since
  // parts are numbered from 1.
  for (size_t i = 1; i <= parts->GetNumberOfParts() && at == 0; ++i) {
    const MIMESTRUCT* p = parts->GetMimeStruct(i);
    if (p->isEpilog() && p->boundary.starts_with(epilog)) at = i;
  }
  if (at == 0) {
    LogLine(1, "ParseHTMLImages: unable to determine Image insertion point", 0, 0);
    parts->SetError();
    return false;
  }
  for (MIMESTRUCT& p : image_parts) {
    // Each image gets an opening boundary line of the related container and goes in before its
    // closing one, and at++ keeps the images in order.
    p.boundary = "--" + layout.relatedBoundary + "\r\n";
    if (!parts->InsertMimePart(at++, std::move(p))) {
      LogLine(1, "ParseHTMLImages -INTERNAL ERROR - Failed to allocate buffer", 0, 0);
      parts->SetError();
      return false;
    }
  }
  return true;
}

}  // namespace emailmime
