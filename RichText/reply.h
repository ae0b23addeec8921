// Where the reply or forward history of a rich-text body starts: the place a signature goes in
// front of the quoted messages.
//
// Two kinds of history are recognised, and the earliest wins:
//   - a header in the text: the text runs of the body, translated from LMBCS to Unicode, with
//     each paragraph and each line break of a run as a line end, are searched once by the MIME
//     engine's header search (emailmime/reply_search.h) as plain text, with the built-in tables
//     and the administrator's markers. One search over the whole body, so a header whose text the
//     client wrote as several runs (a font change inside "-----Original Message-----") is found
//     as well as one inside a single run;
//   - a collapsible section as the mail client writes it around the history it quotes: a begin
//     record opening a hotspot, the hotspot of type 12, a begin record and the section bar,
//     whose title names the sender of the message replied to (IsSectionReply).
//
// The position found is a record boundary: in front of the paragraph that holds the header when
// the paragraph holds nothing but blanks before it; otherwise in front of the record holding the
// header, or, when the header starts inside a text run (a plain body converted to rich text is
// one run of many lines), at a character of that run, which the insertion cuts into two runs of
// the same font. The cut is a UTF-16 index into the run's Unicode text, never a byte offset into
// its LMBCS (SplitRunText).
//
// Thread-safety: on the message's thread; the markers are shared and immutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RichText/field.h"
#include "emailmime/reply_search.h"
#include "platform/storage/nsf.h"

namespace richtext {

// Before record `record` of item `item` (the record count of the item is its end); with `offset`
// > 0, inside that record, a text run, before the character at that UTF-16 index of its text.
struct BodyPosition {
  size_t item = 0;
  size_t record = 0;
  int32_t offset = 0;
  friend bool operator==(const BodyPosition&, const BodyPosition&) = default;
};

// Where the history of the body starts, or nullopt for a new message. `memo_form` as in
// emailmime::FindReplyHeader.
std::optional<BodyPosition> FindReplyHistory(const std::vector<RtItem>& body,
                                             platform::NOTEHANDLE note,
                                             const emailmime::ReplyMarkers& markers,
                                             bool memo_form);

// Whether a section titled `title` (LMBCS) holds the history of a reply: its title is the name of
// the sender of the message replied to, the message's InheritedFrom cut at "<" (else at "@"),
// abbreviated and trimmed. A message without that name (a new message of a client that writes
// none) counts a section as history unless its $Mailer says the platform's own client wrote it,
// whose users also make sections of their own.
bool IsSectionReply(platform::NOTEHANDLE note, std::string_view title);

// The LMBCS text of a run cut before the character at UTF-16 index `at` of its Unicode text. The
// two pieces are the run's own bytes when the text converts back to them; otherwise (text that is
// no valid LMBCS) each Unicode piece converted on its own.
std::pair<std::string, std::string> SplitRunText(std::string_view lmbcs, int32_t at);

}  // namespace richtext
