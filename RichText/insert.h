// GetInsertionPoints: the signature of one configuration inserted into a rich-text message's Body.
//
// The body and the signature are read whole and checked first (RichText/field.h); a broken stream
// in either leaves the message as received. Then three decisions, each on its own:
//   - is the message a reply: the body holds reply or forward history (RichText/reply.h; without
//     markers every body counts as a new message);
//   - audience: a signature for new messages only is withheld from a reply, one for replies only
//     from a new message, whatever the placement;
//   - placement: InsertAsFooter puts it at the end (and wins over InsertAsHeader); InsertAsHeader
//     ahead of the first paragraph or text run; otherwise above the reply history, or at the end
//     of a new message. A history whose header starts inside a text run cuts that run in two
//     runs of its font, with the signature between them.
// The body is then copied record by record: the message's own records byte for byte, the
// signature's with their commands expanded (RichText/expand.h), their faces moved by the font
// map, and, when they land inside the body, their paragraph style IDs moved past every ID the
// message uses. Where the signature meets the message's text it starts a paragraph of its own,
// and the message's text after it gets its paragraph style back.
//
// Thread-safety: on the message's thread. The signature document is only read.
#pragma once

#include <cstdint>

#include "RichText/rich_text.h"
#include "emailmime/reply_search.h"
#include "platform/base/types.h"
#include "platform/storage/nsf.h"

namespace zodi {
struct TemplateContext;
}

namespace richtext {

struct InsertionSettings {
  uint32_t audience = 0;  // EmailInsertType: 0 every message, 1 new messages only, 2 replies only
  bool top = false;       // InsertAsHeader
  bool noSearch = false;  // InsertAsFooter
  // The reply and forward headers searched for (null: no search, every body is a new message),
  // and whether the message's form is a memo (emailmime::FindReplyHeader).
  const emailmime::ReplyMarkers* replyMarkers = nullptr;
  bool memoForm = false;
};

enum class InsertOutcome {
  kInserted,     // the Body was rewritten with the signature
  kNotInserted,  // withheld by its audience, or the signature is empty: the Body is unchanged
  kError,        // a broken body or signature, or the Body could not be written: the caller puts
                 // the message's items back as they were
};

// Inserts the signature held in the items of `sigItem`'s name of `sigDoc`, from `sigItem` on,
// into the message's Body items. `fonts` is where the signature's faces went (MergeFontTables).
InsertOutcome GetInsertionPoints(platform::NOTEHANDLE note, platform::NOTEHANDLE sigDoc,
                                 platform::ITEMREF sigItem, const InsertionSettings& settings,
                                 const FontMap& fonts, zodi::TemplateContext* context);

}  // namespace richtext
