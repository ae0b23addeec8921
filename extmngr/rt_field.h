// The rich-text branch of the insertion driver for one configuration: the signature item chosen
// (EmailSigText for text-only recipients, else EmailSigMime), the font tables merged, and the
// signature inserted into the Body (RichText/insert.h).
//
// Thread-safety: runs on the message's thread with the message's state.
#pragma once

#include "RichText/insert.h"
#include "emailmime/reply_search.h"
#include "extmngr/config_collection.h"
#include "extmngr/insertion.h"
#include "extmngr/template_context.h"
#include "platform/base/types.h"

namespace zodi {

// Inserts the signature of `config` into the rich-text body of `note`, above its reply or forward
// history as `replyMarkers` find it (null: every body counts as a new message). On anything but
// kInserted the message may hold part of the work ($Fonts merged, Body half written): the caller
// puts its Body and $Fonts back as they were.
richtext::InsertOutcome SignRichTextBody(platform::NOTEHANDLE note,
                                         const ConfigCollection& collection,
                                         const CollectedConfig& config, const SignatureSlots& slots,
                                         const emailmime::ReplyMarkers* replyMarkers,
                                         TemplateContext* context);

}  // namespace zodi
