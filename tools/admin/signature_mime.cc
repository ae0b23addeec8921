/*
 * Converts signature files to and from stored MIME part items, one item per part. An HTML
 * signature without images is one text part. With images it becomes a multipart/related prolog,
 * the text part, one base64 part per image and an epilog, with each image's src rewritten to its
 * Content-ID. ReadSignature reverses this, mapping cid references back to file names. ForEachSrc
 * finds src values for both rewrites and for LocalImageReferences.
 */
#include "tools/admin/signature_mime.h"

#include <cstdio>
#include <map>

#include "emailmime/header_block.h"
#include "platform/base/base64.h"
#include "platform/base/status.h"
#include "platform/ods/mime.h"
#include "platform/storage/nsf.h"
#include "tools/admin/text_util.h"

namespace zoza::admin {

using namespace platform;

namespace {

// Completes a Content-Type line begun by the caller with the charset. It then adds an 8bit
// transfer encoding and the blank line that ends the headers.
constexpr std::string_view kTextHeaders =
    "; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";

// Adds CR before each LF lacking one and ensures a final CR LF: "a\nb" gives "a\r\nb\r\n", and an
// empty text gives just CR LF. ReadSignature drops that final line end again.
std::string ToCrlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
  return out;
}

STATUS AddPart(BYTE type, std::string_view boundary, std::string_view headers,
               std::string_view body, std::vector<std::vector<BYTE>>* items) {
  MIME_PART h;
  h.PartType = type;
  // Boundary and header flags are set only when those strings are non-empty. The item is appended
  // only if building it succeeded.
  h.Flags = (boundary.empty() ? DWORD{0} : DWORD{MIME_PART_HAS_BOUNDARY}) |
            (headers.empty() ? DWORD{0} : DWORD{MIME_PART_HAS_HEADERS});
  std::vector<BYTE> v;
  STATUS st = AppendMimePart(h, boundary, headers, body, /*with_type_word=*/true, &v);
  if (st == NOERROR) items->push_back(std::move(v));
  return st;
}

// Depends only on the image's name and data, so rebuilding the same signature gives the same IDs.
// The CRC is printed as eight hex digits.
std::string ContentId(const SignatureImage& image) {
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", Crc32(image.data));
  return SafeFileName(image.file_name) + "." + crc + "@signature";
}

// Calls fn(value_begin, value_end) for each src attribute value of the HTML.
template <class Fn>
void ForEachSrc(std::string_view html, Fn fn) {
  // Searching a lower-cased copy makes "SRC" match. The offsets passed to fn index the original
  // text, whose values keep their case.
  std::string lower = AsciiLower(html);
  size_t pos = 0;
  while ((pos = lower.find("src", pos)) != std::string::npos) {
    size_t at = pos;
    pos += 3;
    // A whole attribute name: preceded by a blank, followed by optional blanks and "=".
    if (at == 0 || !(lower[at - 1] == ' ' || lower[at - 1] == '\t' || lower[at - 1] == '\n' ||
                     lower[at - 1] == '\r'))
      continue;
    size_t i = pos;
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
    if (i >= lower.size() || lower[i] != '=') continue;
    ++i;
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
    // An "=" at the very end, or an unclosed quote, ends the scan.
    if (i >= lower.size()) break;
    size_t b, e;
    if (html[i] == '"' || html[i] == '\'') {
      b = i + 1;
      e = html.find(html[i], b);
      if (e == std::string_view::npos) break;
    } else {
      b = i;
      e = b;
      while (e < html.size() && html[e] != ' ' && html[e] != '>' && html[e] != '\t' &&
             html[e] != '\r' && html[e] != '\n')
        ++e;
    }
    fn(b, e);
    pos = e;
  }
}

bool IsLocalReference(std::string_view v) {
  if (v.empty() || v.starts_with("//") || v.find("(!") != std::string_view::npos) return false;
  size_t colon = v.find(':');
  size_t slash = v.find('/');
  return colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon);
}

// A part's body in base64, each line (the last one too) ending in CR LF.
std::string Base64Body(std::string_view data) {
  std::string out = Base64Encode(data, 76);
  if (!out.empty() && !out.ends_with("\r\n")) out += "\r\n";
  return out;
}

}  // namespace

std::vector<std::string> LocalImageReferences(std::string_view html) {
  std::vector<std::string> out;
  ForEachSrc(html, [&](size_t b, size_t e) {
    std::string v(html.substr(b, e - b));
    // Each distinct reference is kept once, in order of first appearance.
    if (IsLocalReference(v) && std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  });
  return out;
}

std::string ImageContentType(std::string_view file_name) {
  std::string lower = AsciiLower(file_name);
  auto ends = [&](std::string_view s) { return lower.ends_with(s); };
  if (ends(".gif")) return "image/gif";
  if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
  if (ends(".png")) return "image/png";
  if (ends(".bmp")) return "image/bmp";
  return {};
}

STATUS BuildHtmlSignature(std::string_view html, const std::vector<SignatureImage>& images,
                          std::vector<std::vector<BYTE>>* items) {
  items->clear();
  std::string body(html);
  if (!images.empty()) {
    std::map<std::string, std::string> cid;
    // Only src values exactly equal to an image's file_name are rewritten; other values are copied
    // unchanged.
    for (const SignatureImage& img : images) cid[img.file_name] = ContentId(img);
    std::string rewritten;
    size_t last = 0;
    ForEachSrc(body, [&](size_t b, size_t e) {
      auto it = cid.find(std::string(body.substr(b, e - b)));
      if (it == cid.end()) return;
      rewritten.append(body, last, b - last);
      rewritten += "cid:" + it->second;
      last = e;
    });
    rewritten.append(body, last, std::string::npos);
    body = std::move(rewritten);
  }
  std::string text = ToCrlf(body);
  std::string text_headers = "Content-Type: text/html" + std::string(kTextHeaders);
  if (images.empty()) return AddPart(MIME_PART_BODY, "", text_headers, text, items);

  char b[32];
  // Derived from the text's CRC, so the same signature always gets the same boundary.
  std::snprintf(b, sizeof b, "=_related_%08x_=", Crc32(text));
  std::string boundary = b;
  std::string line = "--" + boundary + "\r\n";
  STATUS st =
      AddPart(MIME_PART_PROLOG, "",
              "Content-Type: multipart/related; boundary=\"" + boundary + "\"\r\n\r\n", "", items);
  if (st == NOERROR) st = AddPart(MIME_PART_BODY, line, text_headers, text, items);
  // The loop stops at the first failure, leaving the parts already built in items.
  for (const SignatureImage& img : images) {
    if (st != NOERROR) break;
    std::string name = SafeFileName(img.file_name);
    std::string headers = "Content-Type: " + img.content_type + "; name=\"" + name +
                          "\"\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <" +
                          ContentId(img) + ">\r\nContent-Disposition: inline; filename=\"" + name +
                          "\"\r\n\r\n";
    st = AddPart(MIME_PART_BODY, line, headers, Base64Body(img.data), items);
  }
  if (st == NOERROR) st = AddPart(MIME_PART_EPILOG, "--" + boundary + "--\r\n", "", "", items);
  return st;
}

STATUS BuildPlainSignature(std::string_view text, std::vector<std::vector<BYTE>>* items) {
  items->clear();
  return AddPart(MIME_PART_BODY, "", "Content-Type: text/plain" + std::string(kTextHeaders),
                 ToCrlf(text), items);
}

STATUS ReadSignature(const std::vector<std::vector<BYTE>>& items, SignatureBody* out) {
  *out = SignatureBody();
  int texts = 0;
  std::map<std::string, std::string> cid_to_name;
  for (const std::vector<BYTE>& v : items) {
    MimePartView part;
    STATUS st = MimePartSplitValue(v, &part);
    if (st != NOERROR) return st;
    // Prolog and epilog parts carry only the multipart framing.
    if (part.header.PartType != MIME_PART_BODY) continue;
    const emailmime::HeaderBlock headers = emailmime::SplitHeaderBlock(part.headers);
    auto field = [&](std::string_view name) {
      const emailmime::HeaderField* f = emailmime::FindField(headers, name);
      return f == nullptr ? std::string_view() : f->value;
    };
    std::string body(part.body);
    if (emailmime::FieldValueToken(field("Content-Transfer-Encoding")) == "base64") {
      std::string decoded;
      if (!Base64Decode(body, &decoded, Base64Decoder::Mode::kStrict)) return ERR_ADMIN_CONTENT;
      body = std::move(decoded);
    }
    const std::string type = emailmime::FieldValueToken(field("Content-Type"));
    if (type == "text/html" || type == "text/plain") {
      // A second text part is refused, as are a bad base64 body and a signature with no text part.
      if (++texts > 1) return ERR_ADMIN_CONTENT;
      out->is_html = type == "text/html";
      out->text = ToLf(body);
      // The line end added when the part was stored is not part of the file.
      if (!out->text.empty() && out->text.back() == '\n') out->text.pop_back();
      continue;
    }
    SignatureImage img;
    img.content_type = type;
    img.file_name = emailmime::FieldParameter(field("Content-Type"), "name");
    std::string cid = emailmime::Unfold(field("Content-ID"));
    if (cid.size() >= 2 && cid.front() == '<' && cid.back() == '>')
      cid = cid.substr(1, cid.size() - 2);
    // The name comes from the Content-Type name parameter, else from the Content-ID, else "image".
    if (img.file_name.empty()) img.file_name = SafeFileName(cid.empty() ? "image" : cid);
    img.file_name = SafeFileName(img.file_name);
    // Two pictures under one name get distinct names.
    for (int n = 2;; ++n) {
      bool taken = false;
      for (const SignatureImage& o : out->images) taken |= o.file_name == img.file_name;
      if (!taken) break;
      img.file_name = std::to_string(n) + "_" + img.file_name;
    }
    img.data = std::move(body);
    if (!cid.empty()) cid_to_name["cid:" + cid] = img.file_name;
    out->images.push_back(std::move(img));
  }
  if (texts == 0) return ERR_ADMIN_CONTENT;
  // Src values equal to "cid:" plus a stored Content-ID become that image's file name, undoing
  // BuildHtmlSignature's rewrite.
  if (out->is_html && !cid_to_name.empty()) {
    std::string rewritten;
    size_t last = 0;
    const std::string& text = out->text;
    ForEachSrc(text, [&](size_t b, size_t e) {
      auto it = cid_to_name.find(text.substr(b, e - b));
      if (it == cid_to_name.end()) return;
      rewritten.append(text, last, b - last);
      rewritten += it->second;
      last = e;
    });
    rewritten.append(text, last, std::string::npos);
    out->text = std::move(rewritten);
  }
  return NOERROR;
}

}  // namespace zoza::admin
