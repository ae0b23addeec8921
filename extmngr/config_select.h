// Configuration selection: which signature configuration documents apply to the sender of one
// message, collected with their settings into the message's ConfigCollection.
//
// Thread-safety: runs on the message's thread; the user-configuration cache it consults guards
// itself. The caller is counted into the signature cache.
#pragma once

#include <functional>
#include <vector>

#include "extmngr/config_collection.h"
#include "platform/base/types.h"
#include "platform/storage/nsf.h"
#include "platform/view/nif.h"

namespace zodi {

// Fills `collection` for `message`; the caller reads collection->count. The configuration list
// read under the message's stamp of the configuration database (collection->templateContext) is
// kept for the next messages with the same stamp.
void GETCONFIGURATIONDOCUMENTS(platform::DBHANDLE db, ConfigCollection* collection,
                               platform::NOTEHANDLE message);

// Every configuration of the view collection, sorted by SortNumber (stable: equal numbers keep
// view order). A document without SortNumber takes the previous entry's number plus 1 (the first
// such entry counts from 0). *complete (when given): the view and every document were read, so
// the list may be kept while the database does not change.
std::vector<SignatureConfiguration> LoadConfigurationNames(platform::DBHANDLE db,
                                                           platform::HCOLLECTION collection,
                                                           bool* complete = nullptr);

// What checking one configuration did for the message.
enum class CheckOutcome {
  kNothing,    // nothing collected: the sender is excluded, or every note it offered was dropped
  kCollected,  // at least one configuration or sub-signature was collected
  kReport,     // branding turned the message into a non-delivery report
  kNotOpened,  // the configuration document could not be opened
};

// Whether a group or rule entry applies to the message's sender (the group or rule test).
using EntryMatches = std::function<bool(const SignatureConfiguration&)>;

// The main selection over the sorted entries: the group and rule entries that `matches` accepts
// are checked in order, and the first that collects something (or reports the message, or cannot
// be opened) ends the walk. When none did, the configuration named "DEFAULT" is checked (unless
// the walk checked it already); when that collects nothing either, the sender is recorded as
// having no configuration (user-configuration cache).
void MainSelection(platform::DBHANDLE db, platform::NOTEHANDLE message,
                   const std::vector<SignatureConfiguration>& all, const EntryMatches& matches,
                   ConfigCollection* collection);

// Copies the configuration's names onto the message, applies the exclusion group and collects the
// configuration (and its sub-signatures) by its ConfigurationType. The configuration note is
// closed here unless the collection keeps it. The user-configuration cache records the
// configuration for the sender only when it collected something or reported the message: a
// configuration that gave the message nothing is not the sender's configuration.
CheckOutcome CheckMainSignatureTypeAndAddToCollection(platform::DBHANDLE db,
                                                      platform::NOTEHANDLE message,
                                                      platform::UniqueNote config,
                                                      ConfigCollection* collection,
                                                      bool fromDatabase);

// Branding: what follows the sub-signatures of a branding configuration (collected from
// `before` on). None: the configuration itself; one: that one; more: the message becomes a
// non-delivery report and nothing stays collected (true).
bool FinishBranding(platform::NOTEHANDLE message, platform::UniqueNote config,
                    ConfigCollection* collection, size_t before, bool fromDatabase);

// Turns the message into a non-delivery report back to its Principal.
void ConvertToNDR(platform::NOTEHANDLE message);

}  // namespace zodi
