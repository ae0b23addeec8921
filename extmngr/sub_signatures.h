// Linked sub-signatures: which of the sub-signatures linked to a chosen configuration a message
// gets (their link tests), and adding them to the message's collection in link order.
//
// Thread-safety: runs on the message's thread; the records come from the current signature cache
// (read-only) and the group tests go through its self-guarding caches. The caller is counted into
// the signature cache.
#pragma once

#include <cstdint>

#include "extmngr/config_collection.h"
#include "platform/base/types.h"

namespace zodi {

class SignatureCache;

// The link test of sub-signature `index` of `cache` for `message` (its SubSigType, 1 to 13). An
// unknown type is logged and never passes. `db` is the configuration database.
bool ShouldLinkBeAddedToCollection(platform::DBHANDLE db, platform::NOTEHANDLE message,
                                   const SignatureCache& cache, int32_t index,
                                   const ConfigCollection& collection);

// Adds the linked sub-signatures of `configNote` (opened with its response IDs). A message that
// names sub-signatures itself (LinkedSignatures) gets exactly those, in its order and without
// their link tests; otherwise the configuration's responses are taken in LinkNumber order (equal
// numbers keep response order), each when its link test passes. A link that cannot be followed (a
// response that does not open, a name no sub-signature has, a document gone) is logged and
// skipped: the others are still added.
void ADDSUBSIGNATURES(platform::DBHANDLE db, platform::NOTEHANDLE message,
                      platform::NOTEHANDLE configNote, ConfigCollection* collection,
                      bool fromDatabase);

}  // namespace zodi
