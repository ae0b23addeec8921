// The steps of the per-message road that come after configuration selection, and the selection
// steps that belong to the signature cache and the charset work. This version carries their
// interfaces and call sites; each says what it does until its work exists.
//
// Thread-safety: called on the message's thread with the message's state.
#pragma once

#include "extmngr/config_collection.h"
#include "extmngr/template_context.h"
#include "platform/base/types.h"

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

// Inserts the signatures of the collected configurations into the message. Returns 0 (nothing
// inserted), 1 or 99. Nothing is inserted in this version: the insertion engines are not built
// yet, so the result is 0.
int CONVERTRTFIELD(platform::DBHANDLE db, platform::NOTEHANDLE note, ConfigCollection* collection,
                   TemplateContext* context);

// Loads the sender's stored lookup results into the message's result cache (none are stored in
// this version).
void PopulateLookupCache(platform::DBHANDLE db, const icu::UnicodeString& senderName,
                         TemplateContext* context);

// The signature charset and encoding of a chosen configuration (the message's own charset is
// kept in this version).
void SetSignatureCharset(platform::NOTEHANDLE message, platform::NOTEHANDLE configNote,
                         ConfigCollection* collection);

// Adds the linked sub-signatures of a chosen configuration (none in this version: sub-signatures
// arrive with the signature cache proper).
void ADDSUBSIGNATURES(platform::DBHANDLE db, platform::NOTEHANDLE message,
                      platform::NOTEHANDLE configNote, ConfigCollection* collection,
                      bool fromDatabase);

}  // namespace zodi
