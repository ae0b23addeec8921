// The parts of a signature preview that need no server: the sample message a preview signs, the
// signed message read back into what a reader sees (its HTML with its pictures, its plain text,
// its From, To and Subject), and the one self-contained HTML page that shows both.
//
// Thread-safety: plain functions; no state. Lifetimes: results own their bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zoza::preview {

struct SampleOptions {
  std::string from;             // the sender, as --from gave it (an address or a name)
  std::vector<std::string> to;  // at least one recipient
  bool reply = false;           // a reply to a message of the first recipient, quoted below
  std::string date;             // the Date field's value (RFC 5322)
  std::string message_id;       // "<...>"
};

// The sample: multipart/alternative with a short plain and HTML text in UTF-8; a reply carries a
// quoted header ("-----Original Message-----" in the plain part, the usual top-bordered header
// division in the HTML part) and the quoted text under the answer, as mail clients write them.
// Every address must already have passed mailconv::IsValidEnvelopeAddress (no line break can reach
// the header block); addresses in the HTML part are escaped.
std::string SampleMessage(const SampleOptions& options);

// What a reader of the signed message sees.
struct SignedView {
  std::string from, to, subject;  // top-level fields, decoded to UTF-8
  std::string html;               // the first HTML text part in UTF-8, its cid: pictures inlined
  std::string plain;              // the first plain text part in UTF-8
  bool has_html = false;
  bool has_plain = false;
};

// Reads an Internet message: the first text/html and text/plain parts that are no attachments,
// decoded from their transfer encoding and charset; every "cid:" reference of the HTML to a part
// of the message (by Content-ID, in any letter case) becomes a data: URL of that part's bytes, and
// a reference to no part stays as written. False (with *error saying why) when a text part's
// charset is unknown.
bool ReadSignedMessage(std::string_view message, SignedView* out, std::string* error);

// `text` with &, <, >, " and ' written as character references.
std::string HtmlEscape(std::string_view text);

// The preview page: the message's fields and the configurations applied, the signed HTML in a
// sandboxed frame (its own styles cannot reach the page, its scripts do not run) and the plain
// text below it, escaped.
std::string PreviewPage(const SignedView& view, std::string_view configurations);

}  // namespace zoza::preview
