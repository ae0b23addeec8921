// Conversion between an Internet message (RFC 822 / MIME bytes, as in an .eml file) and a stored
// message: a note with header items and one `Body` item of type TYPE_MIME_PART per MIME part.
//
// Storage layout written by MailImport and read by MailExport:
//
//   $RawHeaders    TYPE_RFC822_TEXT: the top-level header block exactly as received, through
//                  its empty separator line (raw bytes, not LMBCS: the type keeps it from being
//                  read as text). Export starts from it so that an unchanged message comes back
//                  byte for byte (DKIM and S/MIME signatures survive).
//   Body           one TYPE_MIME_PART item per part, in part order. The first is the root part:
//                  no boundary, the message's top-level MIME fields (Content-*, MIME-Version) as
//                  its headers, the body (a leaf message) or the preamble (a multipart) as its
//                  body. Then, for multiparts, each child: its boundary line, its header block
//                  and its body, all byte for byte with the line ends received; nested
//                  multiparts as prolog parts followed by their children; a closing boundary
//                  line as an epilog part whose body is the epilogue. A message without
//                  Content-Type gets "Content-Type: text/plain; charset=us-ascii" in its root
//                  headers (the MIME default), so that it is handled as the plain text it is.
//   $FILE          a file object descriptor per part whose boundary + headers + body do not fit
//                  the part item's 16-bit byte count: the body is a database object, the part
//                  carries MIME_PART_BODY_IN_DBOBJECT and the object's file name as its body.
//                  File names are "mime-part-NNNN" (NNNN the part's 1-based index, with a
//                  suffix when the note already has that name).
//   header items   see header_items.h: Form "Memo", From, Principal, SendTo, CopyTo,
//                  BlindCopyTo, Subject, PostedDate, $MessageID, InReplyTo, References,
//                  ReplyTo, Recipients, and X-* and trace headers under their item names
//                  ("X-Name" becomes "X_Name").
//
// Export writes the raw header block, changed where the items changed. It tells a changed item
// from an unchanged one by deriving the items from the raw block again and comparing values, so
// nothing but the note itself records what happened to it:
//   - a field whose item now holds another value is rewritten in place (RFC 2047-encoded where
//     not ASCII, folded); further fields of that name go;
//   - a field whose item was deleted goes, except From and Date, which a message must keep;
//   - an item the block did not give is added at the end of the block: the stamp items
//     VXeSigProcessed and MAIL_SIG_* as X- fields ("MAIL_SIG_VERSION" -> "X-MAIL-SIG-VERSION",
//     a text list as one field per entry; read back in, they are X_VXeSigProcessed and
//     X_MAIL_SIG_VERSION, so another server sees the message as processed), X_ items and the
//     fixed items above under their own field names; a Date field that could not be read stays
//     as received (the PostedDate a deposit gives such a message is not the author's date);
//   - a root part whose headers are no longer the imported ones replaces the top-level MIME
//     fields (at the place of the first of them, MIME-Version added when missing); the other
//     fields keep their order and bytes.
// Changes never move the end of the header block: a block that ended without its empty line (a
// line that is no header line, kMaxHeaderBlockBytes, the end of the message) gets none, its added
// lines go to its top; and a bare CR line end that would meet an LF gets its LF, so that the two
// never read as one line end.
// Then come the body of the root part and every further part (boundary, headers, body), bodies
// in database objects read back from their objects.
//
// Malformed mail is data: whatever cannot be parsed as structure stays as body bytes, so export
// still gives the original bytes back. The limits below bound the work on hostile input; passing
// one is recorded as a defect in the import report and the rest is kept as body bytes.
//
// Thread-safety: the functions keep no state; a note handle is used by one thread at a time.
// Lifetimes: nothing is kept after a call returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emailmime/mime_limits.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

namespace mailconv {

// ---- named limits ----

// The structure scanner's limits (kMaxMimeDepth, kMaxParts, kMaxHeaderBlockBytes,
// kMaxPartHeaderBytes, kMaxBoundaryLineBytes) and its defect bits are in emailmime/mime_limits.h;
// they hold for import as they stand.
using emailmime::kMaxBoundaryLineBytes;
using emailmime::kMaxHeaderBlockBytes;
using emailmime::kMaxMimeDepth;
using emailmime::kMaxPartHeaderBytes;
using emailmime::kMaxParts;
// One header field becomes an item only up to this size (text list entries are 16-bit).
inline constexpr size_t kMaxFieldItemBytes = 32 * 1024;
// Whole messages: larger ones are refused (ERR_MAILCONV_TOO_LARGE) rather than half stored.
inline constexpr size_t kMaxMessageBytes = 256u * 1024 * 1024;

// ---- item names ----

inline constexpr std::string_view kRawHeadersItem = "$RawHeaders";
inline constexpr std::string_view kBodyItem = "Body";
inline constexpr std::string_view kFileItem = "$FILE";

// ---- defects found on import (bit mask); each is recorded once per message ----
// The structure's defects (bits 0 to 8, emailmime::MimeDefect), and those of the header fields:
using enum emailmime::MimeDefect;
enum Defect : uint32_t {
  kDefectFieldTooLarge = 1u << 9,  // a field too large for an item (kept raw only)
  kDefectBadDate = 1u << 10,       // Date present but not understood (no PostedDate)
  kDefectBadAddress = 1u << 11,    // an address unfit for Recipients or Principal (left out)
};

struct ImportOptions {
  // The envelope recipients (RCPT TO). Empty: the addresses of To, Cc and Bcc.
  std::vector<std::string> envelope_recipients;
  // Store the message as a client that writes rich text does: the header items and $RawHeaders
  // as usual, and instead of MIME parts a rich-text Body (with $Fonts) made from the message's
  // HTML part, else its plain part (richtext_mail.h). No object is written.
  bool rich_text = false;
};

struct ImportReport {
  size_t parts = 0;         // Body items written
  size_t object_parts = 0;  // of them, bodies in database objects
  uint32_t defects = 0;     // Defect bits
  std::string bad_address;  // the first address refused or left out (kDefectBadAddress), UTF-8
};

// Converts `message` into items of `note`, an open note (normally new, in mail.box) of a
// database the caller owns; the caller stores it with NSFNoteUpdate. Bodies too large for an
// item are written to new database objects of the note's database at once.
// Requires a note without Body items (ERR_MAILCONV_NOTE_HAS_BODY otherwise).
// Addresses that reach Recipients or an envelope line must pass IsValidEnvelopeAddress: an
// envelope recipient the caller gives that does not refuses the message (ERR_MAILCONV_BAD_ADDRESS,
// nothing written); a To/Cc/Bcc address or the From address (Principal) that does not is message
// data and is left out of Recipients and Principal (kDefectBadAddress). report->bad_address names
// the first such address either way.
// Fails with ERR_MAILCONV_TOO_LARGE above kMaxMessageBytes, and with the storage's STATUS when an
// item or object cannot be written; the objects written so far are freed then, and the note
// should be closed without update. Malformed mail is not a failure: see report->defects.
// The objects belong to the note once it is stored (its $FILE items name them); a note dropped
// unsaved after a successful import leaves them without an owner.
platform::STATUS MailImport(platform::NOTEHANDLE note, std::string_view message,
                            const ImportOptions& options, ImportReport* report = nullptr);

// True when `address` can stand as one entry of Recipients and inside "<...>" of an envelope or
// protocol line: not blank, no control character (CR, LF, NUL, ...), and angle brackets only as
// one pair around the address proper ("Jane <jane@x>") with nothing after it. Quoted text may
// hold brackets. MailImport refuses recipients that fail this (ERR_MAILCONV_BAD_ADDRESS).
bool IsValidEnvelopeAddress(std::string_view address);

// Writes the note as RFC 822 bytes into *out (replacing its contents). A note imported by
// MailImport and not changed since gives the imported bytes back exactly. A note whose Body is
// rich text is converted for the Internet (multipart/alternative, see richtext_mail.h).
// Fails with ERR_MAILCONV_NO_BODY when the note has no Body item, ERR_MAILCONV_BODY_TYPE when a
// Body item is not a MIME part or is damaged, ERR_MAILCONV_OBJECT_MISSING /
// ERR_MAILCONV_OBJECT_COMPRESSED when a part's database object cannot be read back, and with the
// storage's STATUS otherwise; *out is then unspecified.
platform::STATUS MailExport(platform::NOTEHANDLE note, std::string* out);

}  // namespace mailconv
