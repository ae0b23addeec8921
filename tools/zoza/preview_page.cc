/*
 * Builds the sample message that a signature preview signs, reads the signed message back, and
 * renders it as one HTML page. SampleMessage writes a fixed multipart/alternative message with a
 * plain and an HTML part, in either a new-message or a reply form. ReadSignedMessage scans the
 * MIME structure and decodes the top From, To and Subject. It keeps the first non-attachment
 * text/html and text/plain bodies as UTF-8 and collects every part that has a Content-ID. Those
 * parts' bytes are then inlined into the HTML as data: URLs in place of its cid: references.
 * PreviewPage escapes everything it shows and places the HTML in a sandboxed iframe through
 * srcdoc.
 */
#include "tools/zoza/preview_page.h"

#include <map>
#include <utility>

#include <unicode/unistr.h>

#include "emailmime/charset.h"
#include "emailmime/header_block.h"
#include "emailmime/header_text.h"
#include "emailmime/mime_scan.h"
#include "platform/base/ascii.h"
#include "platform/base/base64.h"

namespace zoza::preview {

namespace {

// This one boundary separates the plain part from the HTML part and closes the multipart body.
constexpr char kBoundary[] = "zoza-preview-alternative";
constexpr char kSubject[] = "Signature preview";

// Items are joined with ", "; an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// The reply form quotes an original sent by the first recipient to the sender, so o.to must hold
// at least one recipient.
std::string PlainBody(const SampleOptions& o) {
  std::string text =
      "Hello,\r\n"
      "\r\n"
      "this is a sample message to show the signature that the server adds to mail from this "
      "sender.\r\n"
      "\r\n";
  if (!o.reply) return text;
  text =
      "Hello,\r\n"
      "\r\n"
      "thank you for your message; this is a sample answer to show the signature that the server "
      "adds to replies from this sender.\r\n"
      "\r\n"
      "-----Original Message-----\r\n"
      "From: " +
      o.to.front() +
      "\r\n"
      "Sent: Friday, 11 December 2026 17:40\r\n"
      "To: " +
      o.from +
      "\r\n"
      "Subject: " +
      kSubject +
      "\r\n"
      "\r\n"
      "Could you send us the figures by Monday?\r\n";
  return text;
}

// The addresses are escaped here because they are written into HTML text. The plain part inserts
// them unchanged.
std::string HtmlBody(const SampleOptions& o) {
  std::string html =
      "<html><head><meta charset=\"utf-8\"></head><body>\r\n"
      "<p>Hello,</p>\r\n";
  if (!o.reply) {
    return html +
           "<p>this is a sample message to show the signature that the server adds to mail from "
           "this sender.</p>\r\n"
           "</body></html>\r\n";
  }
  return html +
         "<p>thank you for your message; this is a sample answer to show the signature that the "
         "server adds to replies from this sender.</p>\r\n"
         "<div style=\"border:none;border-top:solid #E1E1E1 1.0pt;padding:3.0pt 0cm 0cm 0cm\">\r\n"
         "<p><b>From:</b> " +
         HtmlEscape(o.to.front()) + "<br>\r\n<b>Sent:</b> Friday, 11 December 2026 17:40<br>\r\n" +
         "<b>To:</b> " + HtmlEscape(o.from) + "<br>\r\n<b>Subject:</b> " + kSubject +
         "</p>\r\n</div>\r\n"
         "<p>Could you send us the figures by Monday?</p>\r\n"
         "</body></html>\r\n";
}

// Holds the decoded bytes of a part that has a Content-ID, together with its media type, ready to
// be written as a data: URL.
struct Picture {
  std::string type;
  std::string bytes;
};

// The part's header block as fields; the root's are the scanner's root headers.
std::string_view PartHeaders(std::string_view message, const emailmime::ScannedMessage& scanned,
                             size_t index) {
  // Index 0 is the message itself; its headers come from the scanner, not from a part's span.
  if (index == 0) return scanned.root_headers;
  const emailmime::ScannedPart& p = scanned.parts[index];
  // A part's span is laid out as its boundary line, then its header block, then its body; PartBody
  // skips both of the first two.
  return message.substr(p.begin + p.boundary_len, p.headers_len);
}

std::string_view PartBody(std::string_view message, const emailmime::ScannedPart& p) {
  return message.substr(p.begin + p.boundary_len + p.headers_len, p.body_len);
}

std::string FieldOf(const emailmime::HeaderBlock& block, std::string_view name) {
  const emailmime::HeaderField* f = emailmime::FindField(block, name);
  return f == nullptr ? std::string() : std::string(f->value);
}

// "<id>" or "id" as a lower-case key.
std::string ContentIdKey(std::string_view value) {
  // For example, "<Logo@X>" becomes the key "logo@x". The size check keeps a lone "<" or "<>" from
  // being cut wrongly.
  std::string id = emailmime::Unfold(value);
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return platform::AsciiLower(id);
}

// The few character references a content ID written into an attribute may carry.
std::string UnescapeAttribute(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    bool done = false;
    for (const auto& [ref, ch] :
         {std::pair{"&amp;", '&'}, std::pair{"&lt;", '<'}, std::pair{"&gt;", '>'},
          std::pair{"&quot;", '"'}, std::pair{"&#39;", '\''}}) {
      // On a match, i jumps to the reference's last character so that the loop's ++i resumes after
      // it; "&amp;" adds '&' and skips four more bytes.
      if (s.substr(i).starts_with(ref)) {
        out += ch;
        i += std::string_view(ref).size() - 1;
        done = true;
        break;
      }
    }
    // An '&' that starts none of the listed references is copied unchanged.
    if (!done) out += s[i];
  }
  return out;
}

std::string InlinePictures(const std::string& html, const std::map<std::string, Picture>& pics) {
  std::string out;
  size_t pos = 0;
  // The search runs on a lower-cased copy so "CID:" matches too, and the positions it finds are
  // then used in the original html.
  const std::string lower = platform::AsciiLower(html);
  for (size_t at = lower.find("cid:"); at != std::string::npos; at = lower.find("cid:", pos)) {
    // A reference ends at a quote, a blank, a line break or '>', or else at the end of the text.
    size_t end = html.find_first_of("\"' \t\r\n>", at + 4);
    if (end == std::string::npos) end = html.size();
    // The key is unescaped and lower-cased the same way ContentIdKey builds map keys. For example,
    // cid:Logo&amp;1 becomes "logo&1".
    auto it = pics.find(platform::AsciiLower(
        UnescapeAttribute(std::string_view(html).substr(at + 4, end - at - 4))));
    // This copies the text between the previous reference and this one.
    out.append(html, pos, at - pos);
    if (it != pics.end()) {
      out += "data:" + it->second.type + ";base64," + platform::Base64Encode(it->second.bytes);
    } else {
      // A reference to no known part is kept as written.
      out.append(html, at, end - at);
    }
    pos = end;
  }
  // This copies the text after the last reference.
  out.append(html, pos, std::string::npos);
  return out;
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string SampleMessage(const SampleOptions& o) {
  std::string m = "From: " + o.from + "\r\nTo: " + Joined(o.to) +
                  "\r\nSubject: " + (o.reply ? "Re: " : "") + kSubject + "\r\nDate: " + o.date +
                  "\r\nMessage-ID: " + o.message_id + "\r\n";
  // Only the reply form refers to an original message, so only it gets In-Reply-To and References.
  if (o.reply) {
    m += "In-Reply-To: <preview-original@example.invalid>\r\n"
         "References: <preview-original@example.invalid>\r\n";
  }
  m += std::string("MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"") +
       kBoundary + "\"\r\n\r\n";
  m += std::string("--") + kBoundary +
       "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
       PlainBody(o);
  m += std::string("--") + kBoundary +
       "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
       HtmlBody(o);
  // The closing delimiter ends the multipart body.
  m += std::string("--") + kBoundary + "--\r\n";
  return m;
}

bool ReadSignedMessage(std::string_view message, SignedView* out, std::string* error) {
  *out = SignedView();
  emailmime::ScannedMessage scanned = emailmime::ScanMessage(message);
  emailmime::HeaderBlock top =
      emailmime::SplitHeaderBlock(message.substr(0, scanned.header_block_len));
  // Folded field values are unfolded before their encoded words are decoded.
  out->from = emailmime::DecodeHeaderText(emailmime::Unfold(FieldOf(top, "From")), "");
  out->to = emailmime::DecodeHeaderText(emailmime::Unfold(FieldOf(top, "To")), "");
  out->subject = emailmime::DecodeHeaderText(emailmime::Unfold(FieldOf(top, "Subject")), "");

  std::map<std::string, Picture> pictures;
  std::string html;
  for (size_t i = 0; i < scanned.parts.size(); ++i) {
    const emailmime::ScannedPart& part = scanned.parts[i];
    // Only body parts are read; parts of other kinds are skipped.
    if (part.kind != emailmime::PartKind::kBody) continue;
    emailmime::HeaderBlock headers = emailmime::SplitHeaderBlock(PartHeaders(message, scanned, i));
    emailmime::ContentType type = emailmime::ParseContentType(FieldOf(headers, "Content-Type"));
    // A part with no Content-Type is treated as text/plain.
    if (type.type.empty()) type.type = "text/plain";
    const emailmime::TransferEncoding encoding = emailmime::ParseTransferEncoding(
        emailmime::FieldValueToken(FieldOf(headers, "Content-Transfer-Encoding")));
    const bool attachment =
        emailmime::FieldValueToken(FieldOf(headers, "Content-Disposition")) == "attachment";
    // Any part with a Content-ID becomes a picture, whatever its type. If a Content-ID repeats,
    // the later part replaces the earlier one.
    const std::string cid = ContentIdKey(FieldOf(headers, "Content-ID"));
    if (!cid.empty()) {
      pictures[cid] = {type.type,
                       emailmime::DecodeTransferEncoding(PartBody(message, part), encoding)};
    }
    const bool is_html = type.type == "text/html", is_plain = type.type == "text/plain";
    // Attachments, non-text types and any second HTML or plain part are skipped. Such a part may
    // still have been stored as a picture above.
    if (attachment || (!is_html && !is_plain) || (is_html ? out->has_html : out->has_plain))
      continue;
    icu::UnicodeString text;
    // On an unknown charset, the function returns false and *out keeps whatever fields were
    // already set.
    if (!emailmime::ConvertToUnicode(PartBody(message, part), type.charset, encoding, &text)) {
      *error = "the signed message's " + type.type + " part is in an unknown charset \"" +
               type.charset + "\"";
      return false;
    }
    std::string utf8;
    text.toUTF8String(utf8);
    (is_html ? html : out->plain) = std::move(utf8);
    (is_html ? out->has_html : out->has_plain) = true;
  }
  // Pictures are inlined only after every part has been read, because a picture can follow the
  // HTML part that refers to it.
  out->html = InlinePictures(html, pictures);
  return true;
}

std::string PreviewPage(const SignedView& view, std::string_view configurations) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<title>Signature preview: " +
      HtmlEscape(view.from) +
      "</title>\n<style>\n"
      "body { font-family: sans-serif; margin: 16px; color: #222; background: #fff; }\n"
      "table.fields td { padding: 1px 12px 1px 0; vertical-align: top; }\n"
      "h2 { font-size: 12pt; margin: 16px 0 4px; color: #555; }\n"
      "iframe { width: 100%; height: 420px; border: 1px solid #ccc; background: #fff; }\n"
      "pre { white-space: pre-wrap; border: 1px solid #ccc; padding: 8px; margin: 0; }\n"
      "</style></head><body>\n<table class=\"fields\">\n";
  // All four values, including the configurations, are escaped as table text.
  for (const auto& [name, value] : {std::pair<const char*, std::string_view>{"From", view.from},
                                    {"To", view.to},
                                    {"Subject", view.subject},
                                    {"Signatures", configurations}}) {
    page += std::string("<tr><td>") + name + "</td><td>" + HtmlEscape(value) + "</td></tr>\n";
  }
  page += "</table>\n<h2>HTML</h2>\n";
  // view.html is escaped as a whole so that its quotes cannot end the srcdoc attribute. The
  // browser unescapes it back into the frame's document.
  if (view.has_html) {
    // The frame grows to its content once loaded; without scripts in the frame's own document.
    page +=
        "<iframe sandbox=\"allow-same-origin\" title=\"The signed HTML\" "
        "onload=\"try { this.style.height = "
        "(this.contentDocument.documentElement.scrollHeight + 24) + 'px'; } catch (e) {}\" "
        "srcdoc=\"" +
        HtmlEscape(view.html) + "\"></iframe>\n";
  } else {
    page += "<p>The signed message has no HTML part.</p>\n";
  }
  page += "<h2>Plain text</h2>\n";
  // The plain text is escaped inside pre, so markup in it is shown rather than rendered.
  page += view.has_plain ? "<pre>" + HtmlEscape(view.plain) + "</pre>\n"
                         : std::string("<p>The signed message has no plain text part.</p>\n");
  page += "</body></html>\n";
  return page;
}

}  // namespace zoza::preview
