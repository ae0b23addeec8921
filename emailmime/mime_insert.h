// MIME restructuring and signature insertion, on a message held as MimeParts: the shape analysis
// (Configure), the containers it adds (a multipart/mixed or multipart/related around the user's
// text when the signature asks for one), the merge of an expanded signature into the user's
// text parts, and the re-encoding of each merged part.
//
// Containers are added around whole subtrees of the message, so the shape stays a tree:
//   single text/html                 -> related(html), mixed(related(html)), mixed(html)
//   alternative(plain, html)         -> related(alternative(...)) ...
//   mixed(alternative|html, attachments...) -> mixed(related(alternative|html), attachments...)
//   related(...)                     -> no related added
// Attachments never end up inside a multipart/related. The added containers use the fixed
// boundaries "ThisIsAMixedBoundary" and "RelBound12345678901234567890", with a suffix when the
// message already holds that text (a forwarded message signed by us before).
//
// A merged part changes its body and, in its header block, only the charset parameter and the
// Content-Transfer-Encoding; the values written are validated tokens and the encoding named is
// the one applied. A part that keeps its charset and encoding keeps its encoded bytes before and
// after the signature; only the signature and the line around it are encoded.
//
// Thread-safety: works on one message's parts on the message's thread. Lifetimes: nothing kept.
#pragma once

#include <cstdint>
#include <string>

#include <unicode/unistr.h>

#include "emailmime/mime_parts.h"
#include "emailmime/reply_search.h"

namespace emailmime {

inline constexpr char kMixedBoundary[] = "ThisIsAMixedBoundary";
inline constexpr char kRelatedBoundary[] = "RelBound12345678901234567890";

// The shape of a message, as the analysis found it.
struct MimeLayout {
  bool hasAttachment = false;
  bool hasMixed = false;
  bool hasRelated = false;
  bool hasAlternative = false;
  bool hasHtml = false;
  bool hasPlain = false;
  bool alternativeBeforeMixed = false;
  std::string mixedBoundary, relatedBoundary, alternativeBoundary;
  std::string htmlEncoding, htmlCharset, plainEncoding, plainCharset;
  size_t lastHtml = 0, lastPlain = 0;
  bool calendarReply = false;
};

// How one configuration's signature goes in.
struct InsertSettings {
  uint32_t audience = 0;  // 0 every message, 1 new messages only, 2 replies only
  bool top = false;       // InsertAsHeader: above the text
  bool noSearch = false;  // InsertAsFooter: at the end, no reply search
  bool related = false;   // HasRelated
  bool mixed = false;     // HasMixed
  bool convertPlainToHtml = false;
  bool useEmailCharset = false;
  std::string charset;        // SignatureCharset
  std::string encoding;       // SignatureEncoding
  std::string signatureName;  // for log lines
  // The reply and forward headers searched for (none: every text counts as a new message), and
  // whether the message's form is a memo (the Notes reply table is then its own layout).
  const ReplyMarkers* replyMarkers = nullptr;
  bool memoForm = false;
  // A merged part that keeps its charset and encoding is written by splicing the signature into
  // its encoded bytes (SpliceEncodedText) rather than by encoding its whole text again; false
  // always encodes the whole text (the two must read the same).
  bool splice = true;
};

// The shape analysis and restructuring. Converts a plain-only message to HTML when asked, then
// adds the containers asked for that the message lacks. False when a part is missing (the error
// flag is then set).
bool Configure(MimeParts* parts, MimeLayout* layout, bool related, bool mixed,
               bool convertPlainToHtml);

// `base`, or `base` "_1", "_2", ...: the first that no boundary line of the message uses.
std::string FreeBoundary(const MimeParts& parts, std::string base);
// Wraps the subtree that starts at `index` in a new container of `type`: a prolog takes the
// subtree's place (and its boundary line), the subtree becomes its only child, an epilog closes
// it. False (and the error flag) when a part cannot go in.
bool WrapSubtree(MimeParts* parts, size_t index, std::string_view type,
                 const std::string& boundary);

// Merges an expanded signature into every user text part of one kind (HTML or plain) and
// re-encodes each merged part. Returns the number of parts merged.
int CopyHTMLField(MimeParts* parts, const InsertSettings& settings,
                  const icu::UnicodeString& signature, bool is_html);

// Text operations.
// The signature right before the reply or forward header at `at` (a UTF-16 index of `text`); in
// plain text on lines of its own.
icu::UnicodeString InsertAtReplyHeader(const icu::UnicodeString& text, int32_t at,
                                       const icu::UnicodeString& signature, bool is_html);
// The signature before the first "</body>" (ASCII case folded only, so no position moves), or
// at the end when there is none; plain text always gets it at the end, on a line of its own.
icu::UnicodeString InsertBeforeBodyEnd(const icu::UnicodeString& text,
                                       const icu::UnicodeString& signature, bool is_html);
// Plain text as HTML: the four markup characters as entities, each line break (CR LF, CR, LF)
// as "<br>" followed by the line break itself.
icu::UnicodeString EscapePlainTextToHTML(const icu::UnicodeString& text);

}  // namespace emailmime
