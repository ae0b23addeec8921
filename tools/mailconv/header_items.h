// The header items of a stored message: which header fields become which items, how their
// values are read, and how a changed item is written back as a header. Import and export share
// this one table, so export can tell an item that changed from one that did not by deriving the
// items from the raw header block again and comparing.
//
//   header        item          value
//   From          From          text, RFC 2047 decoded
//   (From)        Principal     text: the first address of From (never written back)
//   To            SendTo        text list, one decoded mailbox per entry
//   Cc            CopyTo        text list
//   Bcc           BlindCopyTo   text list
//   Reply-To      ReplyTo       text list
//   Subject       Subject       text, RFC 2047 decoded
//   Date          PostedDate    time (UTC)
//   Message-ID    $MessageID    text, unfolded ("<id@host>")
//   In-Reply-To   InReplyTo     text, unfolded
//   References    References    text, unfolded
//   X-Name        X_Name        text (a text list when the field repeats), decoded; every X-
//                               field (and X_ field), and the trace and list fields named in
//                               kTraceFields
//
// Item names of X- and trace fields follow HeaderNameToItemName ("X-VXeSigProcessed" becomes
// "X_VXeSigProcessed", "X_Foo" becomes "X$5FFoo"). Other fields (and Content-*, MIME-Version,
// which belong to the root Body part) are kept only in the raw header block. Principal is the
// From address rather than Sender: it names the author on whose behalf the mail goes out, which
// is whose signature applies; Sender (a delegate or a list) is kept as an item of its own.
// Fields are not mapped on purpose when their names could steer the server or the extension
// (Principal, Recipients, Form, Encrypt, Path_Info, VX* control items, ...): only the fixed
// names above, X-* and the trace fields become items.
//
// Thread-safety: plain functions. Lifetimes: results own their data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "emailmime/header_block.h"
#include "platform/base/types.h"

namespace mailconv {

enum class ItemKind {
  kText,         // one decoded text
  kAddressList,  // one decoded mailbox per entry
  kRawText,      // message identifiers: one unfolded text
  kTime,         // a date-time
  kTextList,     // one decoded text per occurrence of the field
};

struct HeaderItem {
  std::string item;    // item name
  std::string header;  // header name, as first written (or canonical)
  ItemKind kind = ItemKind::kText;
  bool write_back = true;          // false: derived only (Principal)
  bool keep_when_deleted = false;  // From and Date: a message must keep them
  std::vector<std::string> texts;  // LMBCS; one entry for kText and kRawText
  platform::TIMEDATE time;         // kTime
  std::vector<size_t> fields;      // indices of the fields it stands for, in block order
};

// The items a header block gives. Fields too large for an item are left out (kDefectFieldTooLarge
// in *defects), and an unreadable Date gives no PostedDate (kDefectBadDate).
std::vector<HeaderItem> DeriveHeaderItems(const emailmime::HeaderBlock& block, uint32_t* defects);

// A top-level header block as import and export read it. Its views (`block`) point into its own
// copy of the bytes, so it is never copied or moved.
struct DerivedHeaders {
  DerivedHeaders() = default;
  DerivedHeaders(const DerivedHeaders&) = delete;
  DerivedHeaders& operator=(const DerivedHeaders&) = delete;

  std::string raw;                // the block's bytes
  emailmime::HeaderBlock block;   // SplitHeaderBlock(raw)
  std::string root_headers;       // emailmime::RootPartHeaders(block)
  std::vector<HeaderItem> items;  // DeriveHeaderItems(block)
  uint32_t defects = 0;           // the bits DeriveHeaderItems set
};

// The block `raw` split, its root part's headers and its items, shared. A message's block is read
// when it is imported and again when it is exported after signing, and all of this depends on
// the block's bytes alone: each thread keeps the last block it read, and a block of the same bytes
// gets it again instead of being split and derived a second time. `root_headers`, when not null,
// is RootPartHeaders of the block as the caller has it already (the message's scan made it).
std::shared_ptr<const DerivedHeaders> DeriveHeadersOf(std::string_view raw,
                                                      const std::string* root_headers = nullptr);

// For an item name that the header block did not give: the header it is written as when it is
// added to a message, or empty when it is not written at all. Stamp items (VXeSigProcessed,
// MAIL_SIG_*) go out as X- fields ("MAIL_SIG_VERSION" -> "X-MAIL-SIG-VERSION", which reads back
// in as X_MAIL_SIG_VERSION); X_ items and the fixed items above go out under their own header.
std::string HeaderNameForNewItem(std::string_view item_name, ItemKind* kind);

// Appends header lines ("Name: value" + line end, folded, non-ASCII RFC 2047-encoded) for an item
// value to *out: one line per entry for kTextList, one line otherwise. `texts` are LMBCS.
void AppendHeaderLines(std::string_view header, ItemKind kind,
                       const std::vector<std::string_view>& texts, const platform::TIMEDATE& time,
                       std::string_view line_end, std::string* out);

// Header name to item name: "-" becomes "_", letters and digits stay, every other byte becomes
// "$" and two upper-case hex digits ("X_Foo" -> "X$5FFoo"), so the mapping can be undone.
std::string HeaderNameToItemName(std::string_view header_name);
// The reverse; empty when the result would not be a valid header name.
std::string ItemNameToHeaderName(std::string_view item_name);

}  // namespace mailconv
