/*
 * Decides what one configuration document found for a message contributes to the message's
 * signature collection. The configuration's name and signature name are stamped on the message,
 * and a sender in the exclusion group gets nothing. The configuration type then chooses whether
 * the configuration itself, its sub-signatures or both are collected. A branding configuration may
 * yield at most one sub-signature; more turn the message into a non-delivery report to its sender.
 * When anything was collected or reported, the sender's configuration name is stored in the
 * current cache generation.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include "extmngr/cache_refresh.h"
#include "extmngr/config_select.h"
#include "extmngr/groups.h"
#include "extmngr/insertion.h"
#include "extmngr/items.h"
#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "extmngr/shared_block.h"
#include "extmngr/sub_signatures.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

// Historic spellings kept on purpose (see extmngr/log.h): "exclsuion", "recpients", "resent".
namespace zodi {
using namespace platform;

namespace {

// These numbers are stored as text in item ConfigurationType. Any other value, including text that
// strtol reads as 0, goes to the default case, which collects the configuration without setting
// the signature charset.
enum ConfigurationType { kSelf = 1, kSelfAndSubs = 2, kSubsOnly = 3, kBranding = 4 };

// Remembers which configuration this sender got, for UserGroupRefreshCacheInterval. It is skipped
// when there is no shared block or cache generation, when caching of groups and users is off, or
// for an embedded collection.
void CacheSender(const ConfigCollection& collection, const icu::UnicodeString& configName) {
  SharedBlock* block = Block();
  SignatureCache* cache = CurrentCache();
  if (block == nullptr || cache == nullptr || !block->CacheGroupsAndUsers || collection.embedded)
    return;
  cache->userConfigurationCache().update(collection.senderName, configName,
                                         block->UserGroupRefreshCacheInterval);
}

}  // namespace

CheckOutcome CheckMainSignatureTypeAndAddToCollection(DBHANDLE db, NOTEHANDLE message,
                                                      UniqueNote config,
                                                      ConfigCollection* collection,
                                                      bool fromDatabase) {
  // Read before the switch, because most cases move `config` into the collection and its items can
  // no longer be read here afterwards.
  std::string config_name = ReadItemText(config.get(), "ConfigName", kItemTextBytes);
  // Items of fixed names and bounded texts on a note we hold: setting them cannot fail.
  (void)NSFItemSetText(message, "MAIL_SIG_CONFIGNAME", config_name);
  (void)NSFItemSetText(message, "MAIL_SIG_SIGNATURENAME",
                       ReadItemText(config.get(), "SignatureName", kItemTextBytes));

  icu::UnicodeString exclusion = ReadItemUnicode(config.get(), "ExclusionGroup", kGroupNameBytes);
  int depth = 0;
  if (!exclusion.isEmpty() &&
      ISUSERINGROUP(exclusion, collection->senderName, &depth, GroupMemoOf(*collection))) {
    LogLine(0, "CheckMainSignatureTypeAndAddToCollection: user in exclsuion group", 0, 0);
    return CheckOutcome::kNothing;
  }
  collection->processSigned = ReadSwitch(config.get(), "UnsignFlag");
  collection->useEmailCharset = ReadSwitch(config.get(), "UseEmailCharset");
  collection->convertTextToRT = ReadSwitch(config.get(), "ConvertTextToRT");
  collection->convertPlainToHtml = ReadSwitch(config.get(), "ConvertPlainToHtml");

  long type = std::strtol(ReadItemText(config.get(), "ConfigurationType", kItemTextBytes).c_str(),
                          nullptr, 10);
  // The count before any case runs, so the outcome and FinishBranding judge only what this call
  // added.
  size_t before = collection->count();
  bool reported = false;
  switch (type) {
    case kSelf:
      SetSignatureCharset(message, config.get(), collection);
      IADDNEWNOTETOCOLLECTION(message, std::move(config), collection, fromDatabase);
      break;
    case kSelfAndSubs: {
      SetSignatureCharset(message, config.get(), collection);
      // Collected or not, the configuration stays open for the sub-signature step, which reads
      // its responses: either the collection has it now or `self` still does.
      NOTEHANDLE handle = config.get();
      CollectedNote self(std::move(config));
      IADDNEWNOTETOCOLLECTION(message, std::move(self), collection, fromDatabase);
      ADDSUBSIGNATURES(db, message, handle, collection, fromDatabase);
      break;
    }
    case kSubsOnly:
      SetSignatureCharset(message, config.get(), collection);
      ADDSUBSIGNATURES(db, message, config.get(), collection, fromDatabase);
      break;
    case kBranding:
      SetSignatureCharset(message, config.get(), collection);
      ADDSUBSIGNATURES(db, message, config.get(), collection, fromDatabase);
      reported = FinishBranding(message, std::move(config), collection, before, fromDatabase);
      break;
    default:
      IADDNEWNOTETOCOLLECTION(message, std::move(config), collection, fromDatabase);
      break;
  }
  // A report wins even though FinishBranding emptied the collection. Otherwise only growth of the
  // count means collected, so a kSubsOnly configuration whose sub-signatures add nothing yields
  // kNothing.
  CheckOutcome outcome = reported                       ? CheckOutcome::kReport
                         : collection->count() > before ? CheckOutcome::kCollected
                                                        : CheckOutcome::kNothing;
  if (outcome != CheckOutcome::kNothing) CacheSender(*collection, LmbcsToUnicode(config_name));
  return outcome;
}

// If no sub-signature was added, the configuration itself is collected. If exactly one was added,
// the collection stays as it is and `config` is dropped. If more were added, the collection is
// released and the message becomes a non-delivery report; only this case returns true. Example:
// before 2 and a count of 5 give added 3, so the message is reported.
bool FinishBranding(NOTEHANDLE message, UniqueNote config, ConfigCollection* collection,
                    size_t before, bool fromDatabase) {
  size_t added = collection->count() - before;
  if (added == 0) {
    IADDNEWNOTETOCOLLECTION(message, std::move(config), collection, fromDatabase);
  } else if (added > 1) {
    LogLine(1, "CheckMainSignatureTypeAndAddToCollection:Branding error -sending NDR", 0, 0);
    collection->Release();
    config.reset();
    ConvertToNDR(message);
    return true;
  }
  return false;
}

// The original recipients are kept in IntendedRecipient and Recipients becomes the Principal, so
// the report goes back to the sender. Without a Recipients item, only the form and reason are set.
void ConvertToNDR(NOTEHANDLE message) {
  // Items of fixed names and bounded texts on a note we hold: setting them cannot fail.
  (void)NSFItemSetText(message, "Form", "NonDelivery Report");
  (void)NSFItemSetText(message, "FailureReason",
                       "Error with recpients - the email cannot be delivered due to branding "
                       "restrictions - please resent to the users individually");
  ITEMREF ref;
  WORD type = 0;
  std::span<const BYTE> value;
  if (NSFItemInfo(message, "Recipients", &ref, &type, &value) != NOERROR) {
    LogLine(1, "ERROR:ConvertToNDR:Failed to get recipients", 0, 0);
    return;
  }
  // The raw value is copied out before any item of the message is deleted or appended.
  std::vector<BYTE> copy(value.begin(), value.end());
  (void)NSFItemDelete(message, "IntendedRecipient");  // absent is as good as deleted
  // A copy of a stored item: it fits where it came from.
  (void)NSFItemAppendValue(message, ITEM_SUMMARY, "IntendedRecipient", copy);
  (void)NSFItemSetText(message, "InetSendTo", ".");
  (void)NSFItemSetText(message, "Recipients",
                       ReadItemText(message, "Principal", kDirectoryNameBuffer));
}

}  // namespace zodi
