// The MIME part model: a stored MIME message held in memory as the list of its parts
// (MimeParts, one MIMESTRUCT per `Body` item of type TYPE_MIME_PART, in item order), read from a
// note, inspected, edited and written back.
//
// The stored form of a part (platform/ods/mime.h): the MIME_PART header, then the boundary line,
// the header block and the body. A body too large for the item's 16-bit byte count lives in a
// database object that a `$FILE` item of the same note names; the part's body is then that file
// name. The first part is the message's root: no boundary line, the top-level MIME fields as its
// headers (tools/mailconv/mailconv.h shows how a message becomes these items).
//
// Reading loads the object bodies of the user's text parts (the only ones the signature changes);
// every other part is kept as the bytes read. Writing back prepares every item value and every
// new object first and only then replaces the note's `Body` items, once, so a failure at any
// step leaves the message as received. Parts nobody changed are written back byte for byte.
//
// Indices are 1-based, as in every operation of the mail path; 0 is "none".
//
// Thread-safety: a MimeParts belongs to the thread that processes its message; its copies share
// body bytes, which nobody changes, so copies may go to other threads. Lifetimes: it holds
// everything it read, past any change to the note: the Body items' own buffers, shared with the
// note rather than copied (bodies are views of them), and copies of the rest; the note must stay
// open while it is read and written.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

#include "emailmime/charset.h"
#include "platform/base/types.h"
#include "platform/ods/mime.h"

namespace emailmime {

// What the header tests read from a part's header block.
struct PartHeaderInfo {
  std::string type;         // media type, lower case; "text/plain" when the header has none
  std::string charset;      // as written, or empty
  std::string encoding;     // Content-Transfer-Encoding value, lower case, or empty
  std::string disposition;  // Content-Disposition value, lower case, or empty
  std::string boundary;     // of a multipart, or empty
  bool hasContentId = false;
};
PartHeaderInfo ReadPartHeader(std::string_view headers);

// The bytes of a part's body, shared and never changed in place. A body read from a note is a
// view of the item bytes the part keeps (`original`) rather than a second copy of them, and the
// copies of a message kept to undo a configuration share every body instead of copying it: a
// body is the bulk of a message, and a change makes a new one. A spliced body (a signature put
// into the encoded bytes) is the old body and the edit: its bytes are put together only when
// something reads them whole, and writing the part takes the pieces (Pieces) instead.
// One PartBody object is read by one thread at a time (view() may put the bytes together).
class PartBody {
 public:
  PartBody() = default;
  PartBody(std::string bytes)  // NOLINT(google-explicit-constructor): a body is made as a string
      : owner_(std::make_shared<const std::string>(std::move(bytes))),
        view_(*static_cast<const std::string*>(owner_.get())),
        size_(view_.size()) {}
  // A view of bytes that `owner` keeps alive.
  PartBody(std::shared_ptr<const void> owner, std::string_view bytes)
      : owner_(std::move(owner)), view_(bytes), size_(bytes.size()) {}
  // `base` with `edit` applied (ApplyBodyEdit), the bytes not yet put together.
  PartBody(const PartBody& base, BodyEdit edit);

  std::string_view view() const {
    if (edit_ != nullptr) Join();
    return view_;
  }
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)
  const char* data() const { return view().data(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char back() const;
  size_t find(std::string_view s, size_t pos = 0) const { return view().find(s, pos); }
  // The body followed by `more`, in a new buffer (the old one may be shared).
  void Append(std::string_view more);
  // The bytes in up to four pieces, in order, without putting them together.
  std::vector<std::string_view> Pieces() const;
  // Whether the body is `bytes` themselves (the same memory, no edit pending): what was learned
  // from a view of the body still holds.
  bool Is(std::string_view bytes) const {
    return edit_ == nullptr && view_.data() == bytes.data() && view_.size() == bytes.size();
  }

  friend bool operator==(const PartBody& a, std::string_view b) { return a.view() == b; }

 private:
  struct Edit;  // the body spliced and the edit
  void Join() const;

  mutable std::shared_ptr<const void> owner_;
  mutable std::string_view view_;
  mutable std::shared_ptr<const Edit> edit_;  // set while the bytes are not put together
  size_t size_ = 0;
};
std::ostream& operator<<(std::ostream& os, const PartBody& body);

// One part.
struct MIMESTRUCT {
  platform::MIME_PART header;  // as read; byte count and lengths follow the texts when written
  std::string boundary;        // "--" boundary CR LF, or empty
  std::string headers;         // header lines and the empty line, or empty
  PartBody body;               // the inline body; for an object body, the object's bytes once read
  std::string objectName;      // the $FILE name of an object body
  bool objectLoaded = false;   // body holds the object's bytes
  bool objectElsewhere = false;  // read from the sender's mail file, not the note's database
  // The item's value as read (type word included) and its flags; null for a part made here. A
  // part with `changed` clear is written back from these bytes. They never change once read: the
  // buffer is the note's own (NSFItemShareValue), shared by the copies of a message taken to undo
  // a configuration and by the item written back.
  std::shared_ptr<const std::vector<platform::BYTE>> original;
  platform::WORD itemFlags = 0;
  bool changed = false;
  // The decoded text of a user text part, once GetData or a merge produced it: later readers of
  // the same message (one per configuration) take it from here, through GetData. A merge written
  // by splicing leaves `text` as it was and keeps what went in where (`insertion` at
  // `insertionAt`): most messages are signed once, and nobody reads the merged text again.
  icu::UnicodeString text;
  bool textValid = false;
  icu::UnicodeString insertion;
  int32_t insertionAt = -1;  // -1: nothing pending
  // What reading `text` learned about it (charset.h); `text` is written through SetText, which
  // resets them.
  TextFacts textFacts;
  // The text as decoded or merged, with its facts; nothing pending.
  void SetText(icu::UnicodeString t, TextFacts facts = {});
  // `t` with `inserted` at `at` is the part's text, made when it is read.
  void SetTextWithInsertion(icu::UnicodeString t, int32_t at, icu::UnicodeString inserted);
  // The part's text with any pending insertion put in (valid when textValid).
  icu::UnicodeString CurrentText() const;

  bool inObject() const { return (header.Flags & platform::MIME_PART_BODY_IN_DBOBJECT) != 0; }
  bool isBody() const { return header.PartType == platform::MIME_PART_BODY; }
  bool isProlog() const { return header.PartType == platform::MIME_PART_PROLOG; }
  bool isEpilog() const { return header.PartType == platform::MIME_PART_EPILOG; }
  // The boundary string this part's boundary line opens ("--x" CR LF gives "x"); empty for none.
  std::string BoundaryName() const;
  // ReadPartHeader(headers), read again only when `headers` changed: the shape analysis, the
  // container structure and the insertion ask about the same header blocks many times.
  const PartHeaderInfo& HeaderInfo() const;

 private:
  mutable std::string infoOf_;  // the header block info_ was read from
  mutable PartHeaderInfo info_;
  mutable bool infoValid_ = false;
};

// The header tests. A user text part is text/html (IsUserText) or text/plain (IsUserTextPlain)
// that is not an attachment; values compare without regard to case, however they are written.
bool IsUserText(std::string_view headers);
bool IsUserTextPlain(std::string_view headers);
bool IsCalendarPart(std::string_view headers);
bool IsAttachmentHeader(std::string_view headers);

class MimeParts {
 public:
  MimeParts() = default;
  MimeParts(const MimeParts&) = default;
  MimeParts& operator=(const MimeParts&) = default;

  uint16_t GetNumberOfParts() const { return static_cast<uint16_t>(parts_.size()); }
  // Null for index 0 or past the end (and the error flag is set).
  MIMESTRUCT* GetMimeStruct(size_t index);
  const MIMESTRUCT* GetMimeStruct(size_t index) const;
  bool error() const { return error_; }
  void SetError() { error_ = true; }

  // Appends a part read from a note or made by hand.
  void AddMimePartEnd(MIMESTRUCT part) { parts_.push_back(std::move(part)); }
  // Inserts a part so that it gets `index` (1 = the front, count + 1 = the end).
  bool InsertMimePart(size_t index, MIMESTRUCT part);
  // Replaces a part's boundary line (marks it changed). The part before it gets a line end when
  // it has none, so the boundary line starts a line.
  void SetBoundary(size_t index, std::string boundary);

  // The decoded text of a body part (GetData): the transfer encoding undone and the declared
  // charset read, ASCII-declared 8-bit text as UTF-8 or Windows-1252. False without the error
  // flag for a part whose object body was never read and for bytes that are not valid in the
  // declared charset (such a part is left as it is); an unknown charset sets the error flag.
  bool GetData(size_t index, icu::UnicodeString* text);

  // The first part whose Content-Type is `type` (lower case), or 0.
  size_t FindTypeIndex(std::string_view type) const;
  size_t IsMultipartMixed() const { return FindTypeIndex("multipart/mixed"); }

  // The index of the container part (prolog) a part belongs to by its boundary line, or 0 for the
  // root and for parts whose boundary line matches no open container.
  std::vector<size_t> Parents() const;
  // The last index of the subtree that starts at `index` (the part itself for a leaf; through
  // its closing epilog for a container).
  size_t SubtreeEnd(size_t index) const;

  // For each index (1-based; [0] unused): whether the part lies inside a multipart/signed or
  // multipart/encrypted container. Such parts are never changed: a change would break the
  // signature (a signed part forwarded inside a message that is not itself signed, say).
  std::vector<bool> ProtectedParts() const;

  // Whether a boundary name occurs as a boundary line anywhere in the bytes held (boundary
  // lines, headers, bodies, object bodies read).
  bool BoundaryInUse(std::string_view boundary) const;

  // Whether any part was changed or added since reading.
  bool changed() const;

  // User-text counts, filled by the shape analysis.
  uint32_t plainCount = 0;
  uint32_t htmlCount = 0;
  // Set when a signature was withheld from this message (wrong audience): no image of that
  // signature is copied in.
  bool m_bReplyNoCopy = false;

 private:
  std::vector<MIMESTRUCT> parts_;
  bool error_ = false;
};

// The sender's mail file (the directory's MailFile of the sender, empty when unknown), asked for
// only when an object body is not in the message's own database: a message posted from the web
// keeps its objects in the sender's mail file, the one other database they may be read from.
using MailFileResolver = std::function<std::string()>;

// Reads the message's `Body` items into *parts (CopyEmailDetails). An empty list when the first
// `Body` is missing or not MIME; the error flag when a later `Body` item is of another type, when
// an item is damaged, or when the object body of a user text part cannot be read.
void CopyEmailDetails(platform::NOTEHANDLE note, const MailFileResolver& sender_mail_file,
                      MimeParts* parts);

// Reads the bytes of the object body of part `index` when they were not read yet (an attachment
// part). False when they cannot be read.
bool LoadObjectBody(platform::NOTEHANDLE note, const MailFileResolver& sender_mail_file,
                    MimeParts* parts, size_t index);

// Writes the parts back as the note's `Body` items, replacing the old ones, when the error flag
// is clear. A changed part whose item would pass 65535 bytes keeps or gets its body in a new
// database object of the note's database, named by a `$FILE` item. Everything is prepared before
// the first item is touched; a failure of any step leaves the note's items and objects as they
// were. True when written.
bool WriteMimeParts(platform::NOTEHANDLE note, const MimeParts& parts);

}  // namespace emailmime
