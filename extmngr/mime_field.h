// The MIME insertion of one configuration (DOMIMEFIELD): the shape analysis and containers, the
// HTML and plain signatures of the configuration document expanded by the template scanner and
// merged into the message's text parts, all on the message held in memory. The driver
// (CONVERTRTFIELD) reads the message before the first configuration and writes it after the
// last.
//
// Thread-safety: runs on the message's thread with the message's state.
#pragma once

#include "emailmime/mime_parts.h"
#include "emailmime/reply_search.h"
#include "extmngr/config_collection.h"
#include "extmngr/insertion.h"
#include "extmngr/template_context.h"
#include "platform/base/types.h"

namespace zodi {

// The reply and forward headers of the configuration database `db`: the built-in tables, the
// entries of its ForwardReplyString list as markers and of its ForwardReplyStringIPhone list as
// "start|middle|end" line patterns.
emailmime::ReplyMarkers ReadReplyMarkers(platform::DBHANDLE db);

// Inserts the signature of `config` into `parts`, the message `note` held in memory; *merged
// gets the number of text parts that received it. A reply gets it above the first header found
// with `reply_markers` (null: every message counts as a new one). `position` is the
// configuration's place in the message's selection (from 1): its pictures' content IDs hold it.
// True when it was inserted (or withheld as its audience asks); false, with the error flag of
// `parts` set or the message's MIME found faulty, when it could not be: the caller then drops what
// this call changed.
bool DOMIMEFIELD(platform::NOTEHANDLE note, const ConfigCollection& collection,
                 const CollectedConfig& config, const SignatureSlots& slots,
                 TemplateContext* context, const emailmime::ReplyMarkers* reply_markers,
                 size_t position, emailmime::MimeParts* parts, int* merged);

}  // namespace zodi
