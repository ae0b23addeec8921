// The steps of the per-message road that come after configuration selection: the insertion
// driver (CONVERTRTFIELD), the message type and the signature items of a configuration, and the
// selection steps that belong to the signature cache and the charset work.
//
// The driver reads a MIME message once, applies every chosen configuration to it in memory and
// writes it back once, only when something changed. A rich-text message is rewritten by each
// configuration in turn. Either way a configuration whose insertion fails leaves no trace in the
// message (its changes are dropped, the others' stay) and makes the result 99, and one that
// inserts nothing (withheld by its audience) leaves none either.
//
// The files attached to a configuration go into the message with its signature, and only with it
// (extmngr/attachments.h): a rich-text message gets them as the configuration is applied, a MIME
// message as attachment parts added after the last configuration. Files that cannot be added to a
// MIME message, or make it fail to be written, are dropped (logged) and the message is written
// with its signatures alone.
//
// Thread-safety: called on the message's thread with the message's state.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "RichText/rich_text.h"
#include "extmngr/config_collection.h"
#include "extmngr/template_context.h"
#include "platform/base/types.h"
#include "platform/storage/nsf.h"

namespace zodi {

// Result codes of one message (each maps to one statistic).
enum MessageResult : int {
  kResultUnknown = 0,
  kResultProcessed = 1,
  kResultNoConfig = 2,
  kResultNotInternal = 3,
  kResultSealed = 4,
  kResultSigned = 5,
  kResultGlobalFilter = 6,
  kResultOtherServer = 7,
  kResultError = 99,
};

// Inserts the signatures of the collected configurations into the message: MIME bodies through
// DOMIMEFIELD, rich-text (and converted plain-text) bodies through SignRichTextBody. Returns 0
// (nothing inserted), 1 (the last configuration that decided was inserted) or 99 (it failed, or
// the message could not be written back). A signature withheld by its audience decides nothing.
//
// First the message fields that the message asks to evaluate (its LookupFieldEvaluate list) are
// filled in, each only when a collected configuration names it in its own LookupFieldEvaluate
// list as "Field=template": the configuration's template is expanded (formula format) and written
// into the field. The message chooses among the configuration's fields and supplies no template
// text of its own, and addressing, routing and control items are never written.
int CONVERTRTFIELD(platform::DBHANDLE db, platform::NOTEHANDLE note, ConfigCollection* collection,
                   TemplateContext* context);

// One signature item of a configuration document: where its first item is and what it holds.
struct SignatureSlot {
  bool found = false;
  platform::ITEMREF item;
  platform::WORD type = 0;
  platform::DWORD length = 0;  // of the value, type word included
};
// The slots, in lookup order.
enum SignatureSlotIndex : size_t {
  kSlotEmailSigMimeText = 0,
  kSlotEmailSigHTMLFile,
  kSlotEmailSigPlainTextFile,
  kSlotEmailSigMimeCopy,
  kSlotEmailSigText,
  kSlotEmailSigMime,
  kSlotEmailSigMimePlain,
  kSlotCount,
};
using SignatureSlots = std::array<SignatureSlot, kSlotCount>;
inline constexpr std::array<std::string_view, kSlotCount> kSlotItems = {
    "EmailSigMimeText", "EmailSigHTMLFile", "EmailSigPlainTextFile", "EmailSigMimeCopy",
    "EmailSigText",     "EmailSigMime",     "EmailSigMimePlain"};

// Finds the signature items of a configuration document. True when EmailSigMimeText,
// EmailSigMimeCopy, EmailSigText and EmailSigMime were all found; the driver goes on either way
// and each user relies only on the slots it needs.
bool GetBlockIDFromConfigDoc(platform::NOTEHANDLE config, SignatureSlots* slots);

// How the message body is stored: sets collection->isMime and returns true when it can be
// signed. A plain-text body becomes a minimal rich-text body when ConvertTextToRT is on.
bool GetEmailType(platform::NOTEHANDLE note, ConfigCollection* collection);

// The minimal rich text of a plain text (LMBCS, NUL line separators), appended to `out`: a
// paragraph style definition, a reference to it and the text in text runs of one font (several
// when the text is longer than one run holds). False when it could not be written.
bool WriteDefaultRTField(std::string_view text, richtext::RichText* out);

// Loads the signature charset and encoding of a chosen configuration into the collection
// (SignatureCharset, SignatureEncoding; UTF-8 and base64 when the charset is missing; UTF-8 for
// local-signature mails, which never use the message's charset).
void SetSignatureCharset(platform::NOTEHANDLE message, platform::NOTEHANDLE configNote,
                         ConfigCollection* collection);

}  // namespace zodi
