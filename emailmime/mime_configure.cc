// The shape analysis and the containers added around the user's text.
//
// Log texts are the system's own, misspellings included: keep them as they are.
#include <string>

#include "emailmime/charset.h"
#include "emailmime/header_block.h"
#include "emailmime/mime_insert.h"
#include "emailmime/part_header.h"
#include "extmngr/log.h"
#include "platform/base/ascii.h"

namespace emailmime {

using platform::AsciiEqualsNoCase;
using zodi::LogLine;

namespace {

// A calendar reply (an answer to an invitation): its text parts and its text/calendar part are
// alternatives of one another and must stay so.
bool IsCalendarReply(std::string_view headers) {
  const HeaderBlock block = SplitHeaderBlock(headers);
  const HeaderField* f = FindField(block, "Content-Type");
  // The type must be exactly "text/calendar" as FieldValueToken gives it, while the method
  // parameter is compared with ASCII case folded, so "method=reply" counts too.
  return f != nullptr && FieldValueToken(f->value) == "text/calendar" &&
         AsciiEqualsNoCase(FieldParameter(f->value, "method"), "REPLY");
}

// A container part carries only a boundary line and its headers, no body. WrapSubtree makes the
// closing epilog with empty headers and the opening prolog with the Content-Type header.
MIMESTRUCT ContainerPart(platform::BYTE type, std::string boundary, std::string headers) {
  MIMESTRUCT p;
  p.header.Version = platform::MIME_PART_VERSION;
  p.header.PartType = type;
  p.boundary = std::move(boundary);
  p.headers = std::move(headers);
  return p;
}

}  // namespace

std::string FreeBoundary(const MimeParts& parts, std::string base) {
  std::string b = base;
  // Tries `base`, then "_1", "_2", ... appended to it. For example, when `base` and `base_1` are
  // both in use, the result is `base_2`.
  for (int n = 1; parts.BoundaryInUse(b); ++n) b = base + "_" + std::to_string(n);
  return b;
}

bool WrapSubtree(MimeParts* parts, size_t index, std::string_view type,
                 const std::string& boundary) {
  const size_t end = parts->SubtreeEnd(index);
  const MIMESTRUCT* first = parts->GetMimeStruct(index);
  if (first == nullptr) return false;
  // The subtree's own opening line; the new prolog takes it over, so the container opens in the
  // parent just where the subtree did.
  const std::string outer_line = first->boundary;
  // The epilog goes in after the subtree first, so `index` still names the subtree's first part
  // when the prolog is inserted there.
  if (!parts->InsertMimePart(
          end + 1, ContainerPart(platform::MIME_PART_EPILOG, "--" + boundary + "--\r\n", "")))
    return false;
  // The subtree's first part now opens with the new boundary, as the container's first child.
  parts->SetBoundary(index, "--" + boundary + "\r\n");
  std::string headers =
      "Content-Type: " + std::string(type) + "; boundary=\"" + boundary + "\"\r\n\r\n";
  // Inserting at `index` moves the whole subtree down by one: it starts at index + 1 afterwards.
  return parts->InsertMimePart(
      index, ContainerPart(platform::MIME_PART_PROLOG, outer_line, std::move(headers)));
}

namespace {

// The part that holds the user's text, for a related container: the message itself, or in a
// multipart/mixed the first child that is (or holds) the text. 0 when there is none to wrap.
size_t RelatedTarget(const MimeParts& parts, const MimeLayout& layout) {
  // A calendar reply keeps its alternatives together: only its last HTML part, or else its last
  // plain part, is wrapped where it stands.
  if (layout.calendarReply) return layout.lastHtml != 0 ? layout.lastHtml : layout.lastPlain;
  const MIMESTRUCT* root = parts.GetMimeStruct(1);
  if (root == nullptr) return 0;
  const PartHeaderInfo& info = root->HeaderInfo();
  if (info.type == "multipart/alternative" || info.type == "text/html" || info.type == "text/plain")
    return 1;
  if (info.type != "multipart/mixed") return 0;
  // Parents gives each part's parent index. Only direct children of the root part (index 1) are
  // candidates, and epilogs and attachments are skipped.
  const std::vector<size_t> parent = parts.Parents();
  for (size_t i = 2; i <= parts.GetNumberOfParts(); ++i) {
    const MIMESTRUCT& p = *parts.GetMimeStruct(i);
    if (parent[i] != 1 || p.isEpilog()) continue;
    const PartHeaderInfo& child = p.HeaderInfo();
    if (child.disposition == "attachment") continue;
    if (child.type == "multipart/alternative" || child.type == "text/html" ||
        child.type == "text/plain")
      return i;
  }
  return 0;
}

// Turns the plain part `index` into HTML (ConvertPlainTextToHTML): the text escaped, its line
// breaks as <br>, in the part's charset when it holds the text (else UTF-8), quoted-printable
// when the bytes are not 7-bit.
bool ConvertPlainTextToHTML(MimeParts* parts, MimeLayout* layout, size_t index) {
  icu::UnicodeString text;
  if (!parts->GetData(index, &text)) return false;
  icu::UnicodeString html("<font size=2 face=\"sans-serif\">");
  html += EscapePlainTextToHTML(text);
  html += "</font>\r\n";
  MIMESTRUCT* p = parts->GetMimeStruct(index);
  std::string charset = ReadPartHeader(p->headers).charset;
  std::string bytes;
  // The part's own charset is tried with the check that it holds every character. When it fails,
  // UTF-8 is used without the check.
  if (!IsHeaderToken(charset) || !UnicodeToCharset(html, charset, true, &bytes)) {
    charset = "UTF-8";
    UnicodeToCharset(html, charset, false, &bytes);
  }
  // Only bytes below 0x80 allow "7bit"; any other byte makes the body quoted-printable.
  const bool seven_bit = std::all_of(bytes.begin(), bytes.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const TransferEncoding e =
      seven_bit ? TransferEncoding::kIdentity : TransferEncoding::kQuotedPrintable;
  const std::string cte = seven_bit ? "7bit" : "quoted-printable";
  p->headers = RewriteTextPartHeader(p->headers, "text/html", true, charset, cte);
  p->body = EncodeTransferEncoding(bytes, e);
  p->SetText(html);
  p->changed = true;
  // The part is now HTML in `charset`. Its old transfer encoding no longer applies, so
  // htmlEncoding is cleared.
  layout->htmlCharset = charset;
  layout->htmlEncoding.clear();
  return true;
}

}  // namespace

bool Configure(MimeParts* parts, MimeLayout* layout, bool related, bool mixed,
               bool convertPlainToHtml) {
  *layout = MimeLayout();
  parts->plainCount = parts->htmlCount = 0;
  // Protected parts are neither counted nor classified, so they never become a merge or wrap
  // target.
  const std::vector<bool> locked = parts->ProtectedParts();
  for (size_t i = 1; i <= parts->GetNumberOfParts(); ++i) {
    const MIMESTRUCT* p = parts->GetMimeStruct(i);
    if (p == nullptr) return false;
    if (locked[i]) continue;
    const PartHeaderInfo info = p->HeaderInfo();
    if (p->isProlog()) {
      if (info.type == "multipart/related") {
        layout->hasRelated = true;
        layout->relatedBoundary = info.boundary;
      } else if (info.type == "multipart/mixed") {
        layout->hasMixed = true;
        layout->mixedBoundary = info.boundary;
        // A mixed prolog found after an alternative one marks the layout as unusable; only the log
        // line and the flag record it here.
        if (layout->hasAlternative) {
          layout->alternativeBeforeMixed = true;
          LogLine(
              0,
              "MimeParts::Configure-Found alternative before a mixed boundary - unable to continue",
              0, 0);
        }
      } else if (info.type == "multipart/alternative") {
        layout->hasAlternative = true;
        layout->alternativeBoundary = info.boundary;
      }
      continue;
    }
    if (!p->isBody()) continue;
    if (IsCalendarReply(p->headers)) layout->calendarReply = true;
    // An attachment with a content ID is treated as an embedded picture, not as a real attachment.
    if (info.disposition == "attachment" && !info.hasContentId) layout->hasAttachment = true;
    if (info.disposition == "attachment") continue;
    if (info.type == "text/html") {
      layout->hasHtml = true;
      ++parts->htmlCount;
      layout->lastHtml = i;
      layout->htmlCharset = info.charset;
      layout->htmlEncoding = info.encoding;
    } else if (info.type == "text/plain") {
      layout->hasPlain = true;
      ++parts->plainCount;
      layout->lastPlain = i;
      layout->plainCharset = info.charset;
      layout->plainEncoding = info.encoding;
    }
  }

  // Only the last plain part is converted. For example, with one plain part plainCount drops to 0,
  // so hasPlain becomes false.
  if (!layout->hasHtml && layout->hasPlain && convertPlainToHtml) {
    if (ConvertPlainTextToHTML(parts, layout, layout->lastPlain)) {
      layout->hasHtml = true;
      layout->lastHtml = layout->lastPlain;
      layout->lastPlain = 0;
      ++parts->htmlCount;
      --parts->plainCount;
      layout->hasPlain = parts->plainCount > 0;
    }
    // A failed conversion alone leaves the plain layout in place. Only the parts' error flag stops
    // the configuration.
    if (parts->error()) return false;
  }

  if (mixed && !layout->hasMixed && layout->hasHtml) {
    const std::string b = FreeBoundary(*parts, kMixedBoundary);
    // Wrapping at index 1 puts the whole message inside the new multipart/mixed.
    if (!WrapSubtree(parts, 1, "multipart/mixed", b)) return false;
    layout->hasMixed = true;
    layout->mixedBoundary = b;
    // The prolog inserted at index 1 shifts every part down by one. For example, lastHtml 3
    // becomes 4.
    if (layout->lastHtml) ++layout->lastHtml;
    if (layout->lastPlain) ++layout->lastPlain;
  }

  if (related && !layout->hasRelated && layout->hasHtml) {
    // RelatedTarget is computed after any mixed wrap, so it sees the new multipart/mixed root and
    // picks the text child inside it.
    const size_t target = RelatedTarget(*parts, *layout);
    if (target != 0) {
      const std::string b = FreeBoundary(*parts, kRelatedBoundary);
      if (!WrapSubtree(parts, target, "multipart/related", b)) return false;
      layout->hasRelated = true;
      layout->relatedBoundary = b;
    } else {
      // With no place for the container, the message keeps its shape and configuration still
      // succeeds.
      LogLine(0, "MimeParts::Configure-no place for a related container", 0, 0);
    }
  }
  // The error flag can be set by the steps above even when each of them returned true.
  return !parts->error();
}

}  // namespace emailmime
