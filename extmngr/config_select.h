// Configuration selection: which signature configuration documents apply to the sender of one
// message, collected with their settings into the message's ConfigCollection.
//
// Thread-safety: runs on the message's thread; the user-configuration cache it consults guards
// itself. The caller is counted into the signature cache.
#pragma once

#include <vector>

#include "extmngr/config_collection.h"
#include "platform/base/types.h"
#include "platform/storage/nsf.h"
#include "platform/view/nif.h"

namespace zodi {

// Fills `collection` for `message`; the caller reads collection->count.
void GETCONFIGURATIONDOCUMENTS(platform::DBHANDLE db, ConfigCollection* collection,
                               platform::NOTEHANDLE message);

// Every configuration of the view collection, sorted by SortNumber (stable: equal numbers keep
// view order). A document without SortNumber takes the previous entry's number plus 1 (the first
// such entry counts from 0).
std::vector<SignatureConfiguration> LoadConfigurationNames(platform::DBHANDLE db,
                                                           platform::HCOLLECTION collection);

// Copies the configuration's names onto the message, applies the exclusion group and collects the
// configuration (and its sub-signatures) by its ConfigurationType. The configuration note is
// closed here unless the collection keeps it.
void CheckMainSignatureTypeAndAddToCollection(platform::DBHANDLE db, platform::NOTEHANDLE message,
                                              platform::UniqueNote config,
                                              ConfigCollection* collection, bool fromDatabase);

// Branding: what follows the sub-signatures of a branding configuration (collected from
// `before` on). None: the configuration itself; one: that one; more: the message becomes a
// non-delivery report and nothing stays collected.
void FinishBranding(platform::NOTEHANDLE message, platform::UniqueNote config,
                    ConfigCollection* collection, size_t before, bool fromDatabase);

// Turns the message into a non-delivery report back to its Principal.
void ConvertToNDR(platform::NOTEHANDLE message);

}  // namespace zodi
