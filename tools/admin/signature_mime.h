// Signature bodies as MIME part items: an HTML file with its pictures becomes the items of one
// MIME tree (a multipart/related prolog, the text/html part, one part per picture with its
// Content-ID, the epilog; a single text/html part when there is no picture), and a plain-text
// file one text/plain part. Each item value is the TYPE_MIME_PART word, the MIME_PART header and
// the part's boundary, headers and body (platform/ods/mime.h), which is what the signing code
// reads back part by part.
//
// Text parts are UTF-8 with the 8bit transfer encoding and CR LF line ends; pictures are base64.
// In the HTML, an img src naming a local file is replaced by "cid:" and the picture's
// Content-ID; reading the items back turns those references into the picture's file name again,
// so that a signature exported and imported again gives the same items.
//
// Free functions; thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace zoza::admin {

struct SignatureImage {
  std::string file_name;  // as referenced from the HTML (and the name it is exported under)
  std::string content_type;
  std::string data;
};

// The picture references of an HTML text that name local files: the value of every src
// attribute that is not a URL (scheme:), a protocol-relative "//" reference or a template command.
std::vector<std::string> LocalImageReferences(std::string_view html);

// Content type of a picture by its file extension; empty when it is not a picture type.
std::string ImageContentType(std::string_view file_name);

// Item values of an HTML signature. `images` are the pictures that `html` names (by the
// file_name they are referenced as). ERR_ODS_TOO_LARGE when a part does not fit a MIME part item
// (65535 bytes of boundary, headers and body).
platform::STATUS BuildHtmlSignature(std::string_view html,
                                    const std::vector<SignatureImage>& images,
                                    std::vector<std::vector<platform::BYTE>>* items);
platform::STATUS BuildPlainSignature(std::string_view text,
                                     std::vector<std::vector<platform::BYTE>>* items);

// Reads the item values of one signature item back: its HTML or plain text (UTF-8, LF line ends)
// and the pictures. ERR_ADMIN_CONTENT for a tree that holds no text part or more than one.
struct SignatureBody {
  bool is_html = false;
  std::string text;
  std::vector<SignatureImage> images;
};
platform::STATUS ReadSignature(const std::vector<std::vector<platform::BYTE>>& items,
                               SignatureBody* out);

}  // namespace zoza::admin
