#include "emailmime/attachment_header.h"

#include <utility>
#include <vector>

#include "platform/base/ascii.h"

namespace emailmime {

namespace {

// The media types by extension. Kept short: a client that meets application/octet-stream still
// offers the file under its name, which is what the recipient needs.
constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
    {"bmp", "image/bmp"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ics", "text/calendar"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"json", "application/json"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"txt", "text/plain"},
    {"vcf", "text/vcard"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
};

// A plain name longer than this is written in sections too, so that no header line grows long.
constexpr size_t kMaxQuotedName = 200;

// Printable ASCII that may stand inside a quoted string as it is.
bool IsPlainName(std::string_view name) {
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

// RFC 2231 attr-char: what an extended value keeps unencoded.
bool IsAttrChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The name as "; <attr>=..." parameters: quoted when plain, else RFC 2231 extended, in sections
// of at most kSection encoded characters (a percent triple is never split), each on a line of its
// own.
std::string NameParameter(std::string_view attr, std::string_view name) {
  if (name.size() <= kMaxQuotedName && IsPlainName(name))
    return "; " + std::string(attr) + "=\"" + std::string(name) + "\"";
  static constexpr char kHex[] = "0123456789ABCDEF";
  constexpr size_t kSection = 60;
  std::vector<std::string> sections(1);
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    std::string piece =
        IsAttrChar(u) ? std::string(1, c) : std::string{'%', kHex[u >> 4], kHex[u & 0x0F]};
    if (sections.back().size() + piece.size() > kSection) sections.emplace_back();
    sections.back() += piece;
  }
  if (sections.size() == 1) return ";\r\n " + std::string(attr) + "*=UTF-8''" + sections.front();
  std::string out;
  for (size_t i = 0; i < sections.size(); ++i) {
    out += ";\r\n " + std::string(attr) + "*" + std::to_string(i) +
           "*=" + (i == 0 ? "UTF-8''" : "") + sections[i];
  }
  return out;
}

}  // namespace

std::string AttachmentContentType(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view ext = file_name.substr(dot + 1);
    for (const auto& [e, type] : kTypes) {
      if (platform::AsciiEqualsNoCase(e, ext)) return std::string(type);
    }
  }
  return "application/octet-stream";
}

std::string AttachmentPartHeaders(std::string_view utf8_name) {
  const std::string_view name = utf8_name.empty() ? std::string_view("attachment") : utf8_name;
  return "Content-Type: " + AttachmentContentType(name) + NameParameter("name", name) +
         "\r\nContent-Disposition: attachment" + NameParameter("filename", name) +
         "\r\nContent-Transfer-Encoding: base64\r\n\r\n";
}

}  // namespace emailmime
