// Rich-text messages: an Internet message stored as a client that writes rich text stores it
// (ImportOptions::rich_text), and a rich-text message written out as a server converts rich text
// for the Internet (MailExport of a note whose Body is rich text).
#include "tools/mailconv/richtext_mail.h"

#include <unicode/unistr.h>

#include <map>

#include "emailmime/attachment_header.h"
#include "emailmime/charset.h"
#include "emailmime/header_block.h"
#include "emailmime/mime_scan.h"
#include "platform/base/ascii.h"
#include "platform/ods/fileobject.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"
#include "tools/mailconv/export_headers.h"
#include "tools/mailconv/mailconv.h"
#include "tools/richtext/richtext.h"

namespace mailconv {

using namespace platform;

namespace {

struct TextPart {
  std::string type;  // media type, lower case
  std::string utf8;
};

std::string HeaderValue(const emailmime::HeaderBlock& block, std::string_view name) {
  const emailmime::HeaderField* f = emailmime::FindField(block, name);
  return f == nullptr ? std::string() : emailmime::Unfold(f->value);
}

// The Content-ID without its angle brackets and blanks.
std::string ContentIdOf(const emailmime::HeaderBlock& block) {
  std::string id(Trim(HeaderValue(block, "Content-ID")));
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return id;
}

// Converts the whole of a text into QP/base64-ready bytes with CR LF line ends.
std::string CrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

struct NoteFile {
  std::string utf8_name;
  std::string bytes;
};

// The files attached to the note ($FILE items naming objects of its database), in item order.
// A file whose bytes are compressed (the platform's own compression, which is never undone here)
// or cannot be read is not sent.
std::vector<NoteFile> NoteFiles(NOTEHANDLE note) {
  std::vector<NoteFile> files;
  DBHANDLE db = NSFNoteGetDb(note);
  (void)NSFItemScan(note, [&](const ItemInfo& info) -> STATUS {
    FileObjectView fo;
    if (info.type != TYPE_OBJECT || !AsciiEqualsNoCase(info.name, kFileItem) ||
        ReadFileObject(info.data(), &fo) != NOERROR || FileObjectIsCompressed(fo.file))
      return NOERROR;
    DWORD size = 0;
    WORD flags = 0;
    std::vector<BYTE> bytes;
    if (NSFDbGetObjectSize(db, fo.file.Header.RRV, &size, &flags) != NOERROR ||
        (flags & OBJECT_COMPRESSED) != 0 ||
        NSFDbReadObject(db, fo.file.Header.RRV, 0, size, &bytes) != NOERROR)
      return NOERROR;
    files.push_back({LmbcsToUtf8(fo.name), std::string(bytes.begin(), bytes.end())});
    return NOERROR;
  });
  return files;
}

}  // namespace

STATUS WriteRichTextBody(NOTEHANDLE note, std::string_view message,
                         const emailmime::ScannedMessage& scan) {
  std::string html, plain;
  bool have_html = false, have_plain = false;
  std::map<std::string, std::string> pictures;  // by Content-ID
  for (const emailmime::ScannedPart& p : scan.parts) {
    if (p.kind != emailmime::PartKind::kBody) continue;
    std::string_view headers = p.depth == 0
                                   ? std::string_view(scan.root_headers)
                                   : message.substr(p.begin + p.boundary_len, p.headers_len);
    std::string_view body = message.substr(p.begin + p.boundary_len + p.headers_len, p.body_len);
    emailmime::HeaderBlock block = emailmime::SplitHeaderBlock(headers);
    emailmime::ContentType type = emailmime::ParseContentType(HeaderValue(block, "Content-Type"));
    if (type.type.empty()) type.type = "text/plain";
    emailmime::TransferEncoding encoding =
        emailmime::ParseTransferEncoding(HeaderValue(block, "Content-Transfer-Encoding"));
    const bool attachment =
        emailmime::FieldValueToken(HeaderValue(block, "Content-Disposition")) == "attachment";
    if (std::string cid = ContentIdOf(block); !cid.empty() && type.type.starts_with("image/")) {
      pictures.emplace(cid, emailmime::DecodeTransferEncoding(body, encoding));
      continue;
    }
    if (attachment) continue;
    const bool is_html = type.type == "text/html", is_plain = type.type == "text/plain";
    if ((!is_html || have_html) && (!is_plain || have_plain)) continue;
    icu::UnicodeString text;
    if (!emailmime::ConvertToUnicode(body, type.charset, encoding, &text)) continue;
    std::string utf8;
    text.toUTF8String(utf8);
    (is_html ? html : plain) = std::move(utf8);
    (is_html ? have_html : have_plain) = true;
  }

  rtconv::Document doc;
  STATUS st = ERR_ODS_TOO_LARGE;
  if (have_html) {
    rtconv::HtmlOptions options;
    options.load_image = [&pictures](std::string_view src, std::string* bytes) {
      if (src.size() < 4 || !AsciiEqualsNoCase(src.substr(0, 4), "cid:")) return false;
      auto it = pictures.find(std::string(src.substr(4)));
      if (it == pictures.end()) return false;
      *bytes = it->second;
      return true;
    };
    st = rtconv::HtmlToRichText(html, options, &doc);
  }
  // HTML past what the converter takes falls back to the plain text, as does a message without
  // HTML; a message with neither gets an empty body.
  if (st != NOERROR) rtconv::TextToRichText(plain, &doc);
  return rtconv::WriteRichTextItems(note, kBodyItem, doc);
}

STATUS ExportRichTextMessage(NOTEHANDLE note, std::string* out) {
  rtconv::Document doc;
  if (STATUS st = rtconv::ReadRichTextItems(note, kBodyItem, &doc)) return st;
  rtconv::HtmlResult shown;
  // A broken stream is written out as far as it could be read: the mail still goes, with what
  // the body held up to the damage.
  (void)rtconv::RichTextToHtml(doc, rtconv::ImageLinks::kContentId, &shown);

  // Boundaries hold "=_", which neither quoted-printable nor base64 lines can contain.
  const std::string id =
      std::to_string(NSFNoteGetId(note)) + "_" + std::to_string(doc.records.size());
  const std::string alternative = "=_alternative_" + id;
  const std::string related = "=_related_" + id;
  const std::string html_doc =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
      "</head><body>\n" +
      shown.html + "\n</body></html>\n";
  auto text_part = [](std::string_view type, std::string_view text) {
    return "Content-Type: " + std::string(type) +
           "; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
           emailmime::EncodeTransferEncoding(CrLf(text),
                                             emailmime::TransferEncoding::kQuotedPrintable);
  };

  std::string body = "--" + alternative + "\r\n" + text_part("text/plain", shown.text);
  body += "--" + alternative + "\r\n";
  if (shown.pictures.empty()) {
    body += text_part("text/html", html_doc);
  } else {
    body += "Content-Type: multipart/related; boundary=\"" + related + "\"\r\n\r\n";
    body += "--" + related + "\r\n" + text_part("text/html", html_doc);
    size_t n = 0;
    for (const rtconv::Picture& p : shown.pictures) {
      std::string name = "image" + std::to_string(++n) + "." + p.mime_type.substr(6);
      body += "--" + related + "\r\nContent-Type: " + p.mime_type + "; name=\"" + name +
              "\"\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <" + p.content_id +
              ">\r\nContent-Disposition: inline; filename=\"" + name + "\"\r\n\r\n" +
              emailmime::EncodeTransferEncoding(p.bytes, emailmime::TransferEncoding::kBase64);
    }
    body += "--" + related + "--\r\n";
  }
  body += "--" + alternative + "--\r\n";
  std::string root_type = "multipart/alternative; boundary=\"" + alternative + "\"";
  // The files attached to the message go beside the text, in a multipart/mixed.
  const std::vector<NoteFile> files = NoteFiles(note);
  if (!files.empty()) {
    const std::string mixed = "=_mixed_" + id;
    std::string with_files = "--" + mixed + "\r\nContent-Type: " + root_type + "\r\n\r\n" + body;
    for (const NoteFile& f : files) {
      with_files +=
          "--" + mixed + "\r\n" + emailmime::AttachmentPartHeaders(f.utf8_name) +
          emailmime::EncodeTransferEncoding(f.bytes, emailmime::TransferEncoding::kBase64);
    }
    body = std::move(with_files) + "--" + mixed + "--\r\n";
    root_type = "multipart/mixed; boundary=\"" + mixed + "\"";
  }

  std::string raw;
  std::span<const BYTE> raw_value;
  WORD raw_type = 0;
  if (NSFItemInfo(note, kRawHeadersItem, nullptr, &raw_type, &raw_value) == NOERROR &&
      (raw_type == TYPE_RFC822_TEXT || raw_type == TYPE_TEXT) && raw_value.size() >= 2) {
    raw.assign(reinterpret_cast<const char*>(raw_value.data()) + 2, raw_value.size() - 2);
  }
  const std::string root_headers = "MIME-Version: 1.0\r\nContent-Type: " + root_type + "\r\n\r\n";
  out->clear();
  AppendHeaderBlock(note, raw, root_headers, out);
  if (raw.empty()) out->append("\r\n");  // a block built from items alone has no empty line yet
  out->append(body);
  return NOERROR;
}

}  // namespace mailconv
