// The pictures of an HTML signature (a logo, a banner) as inline parts of the signed message.
//
// The `!image` command adds a picture to the signature's image list (BinaryData) and leaves the
// placeholder "<<imageN>>" in the expanded HTML. ParseHTMLImages then turns each placeholder into
// an img tag whose source is the picture's content ID and prepares the picture as a MIME part;
// AddImageParts puts the parts into the message's multipart/related container (added when the
// message has none). The driver merges the HTML first and adds the parts only when the signature
// went into the message, and it drops both together on any failure: an img reference is never
// left without its part, and no part without its reference.
//
// Content IDs: "image<n>@<id>" for the configuration at position 1 of the message's selection,
// "image<n>_<k>@<id>" at position k > 1 (two signatures never share one), then "." and the
// subtype. <id> is the message's universal ID as 32 lower-case hex digits, or for a
// local-signature run (which has no real message) the message's VXDummyUNID when that is a
// simple token. A content ID that the message already uses gets a suffix ("-2", "-3", ...).
//
// Image parts go out base64-encoded (never as raw bytes, which SMTP does not carry), with the
// type told by the picture's bytes.
//
// Thread-safety: a BinaryData belongs to the message's thread; the picture bytes it points to
// are immutable and may be shared with the cache they came from.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

#include "emailmime/image_info.h"
#include "emailmime/mime_parts.h"
#include "platform/base/types.h"

namespace emailmime {

// One picture of the list.
struct BinaryDataStruct {
  std::shared_ptr<const std::string> data;
  ImageType type = kImageUnknown;
  icu::UnicodeString attributes;  // written into the img tag after its source
};

// The image list of one HTML signature; images are numbered from 1 in the order added.
class BinaryData {
 public:
  // Adds a picture; its number, or -1 when the bytes are no picture of a known type (the type is
  // told by the bytes, whatever the file is called).
  int AddImage(std::shared_ptr<const std::string> data, const icu::UnicodeString& attributes);
  size_t count() const { return items_.size(); }
  // Picture n (1-based); null when there is none.
  const BinaryDataStruct* image(size_t n) const {
    return n >= 1 && n <= items_.size() ? &items_[n - 1] : nullptr;
  }

 private:
  std::vector<BinaryDataStruct> items_;
};

// "<<imageN>>".
icu::UnicodeString ImagePlaceholder(size_t n);

// The <id> of the content IDs for a message: its VXDummyUNID on a local-signature run when that
// is a simple token (letters, digits, ".", "-", "_", at most 64), otherwise its universal ID.
std::string MessageImageId(platform::NOTEHANDLE note);

// The content ID of picture n of the configuration at `position` (1-based) of the selection,
// without the subtype (MakeImageContentID).
std::string MakeImageContentID(std::string_view id, size_t n, size_t position);

// The content IDs the message's parts use, as ContentIdKey gives them.
std::set<std::string> ContentIdsInUse(const MimeParts& parts);
// A content ID as compared: without angle brackets and blanks, ASCII letters in lower case.
std::string ContentIdKey(std::string_view value);
// `base`, or when *used holds it, `base` with "-2", "-3", ... before its "@" (at its end without
// one): the first that *used does not hold. It is added to *used.
std::string UniqueContentId(std::string_view base, std::set<std::string>* used);

// Replaces each placeholder of `html` by the img tag of its picture and prepares the picture's
// part, with a content ID that *used (the IDs of the message and of the pictures prepared so far)
// does not hold. Placeholders of pictures that are missing, and pictures whose placeholder is
// gone, give no part.
std::vector<MIMESTRUCT> ParseHTMLImages(const BinaryData& images, std::string_view id,
                                        size_t position, std::set<std::string>* used,
                                        icu::UnicodeString* html);

// A picture part stored with an HTML signature (headers and body as stored), prepared for the
// message: a content ID that *used does not hold (the signature's "cid:" references in `html`
// follow it), the body base64-encoded whatever its stored transfer encoding. False when the part
// has no content ID (nothing in the signature can show it) or no bytes.
bool PrepareSignatureImagePart(std::string_view headers, std::string_view body,
                               std::set<std::string>* used, icu::UnicodeString* html,
                               MIMESTRUCT* out);

// Puts the prepared image parts before the epilog of the message's multipart/related container,
// adding that container when there is none. False (and the error flag) when they cannot go in.
bool AddImageParts(MimeParts* parts, std::vector<MIMESTRUCT> image_parts);

}  // namespace emailmime
