/*
 * Answers lookups from tables that Load fills once in the constructor. Both constructors differ
 * only in where the database handle comes from. Lookups by index or by name read vectors and name
 * maps. A miss returns a static empty record or -1 rather than failing, so callers never check for
 * null records. The reply markers and cacheable command keys are read at most once per cache
 * object, by whichever thread asks first. The compiled filter is replaced under filterLock_ and
 * handed out by shared pointer.
 */
#include "extmngr/signature_cache.h"

#include <unicode/uchar.h>

#include "extmngr/log.h"
#include "extmngr/mime_field.h"
#include "extmngr/settings.h"
#include "extmngr/user_view.h"
#include "platform/storage/nsf.h"

namespace zodi {
using namespace platform;

namespace {

// Returned by reference for every miss; as statics they outlive every cache, so those references
// never dangle.
const SubSignature kEmptySubSignature;
const LinkGroup kEmptyLinkGroup;

// Copies the UTF-16 units as they stand, with no folding, so map keys compare exactly: "Abc" and
// "abc" are different keys.
std::u16string Exact(const icu::UnicodeString& s) {
  return std::u16string(s.getBuffer(), static_cast<size_t>(s.length()));
}

}  // namespace

SignatureCache::SignatureCache() {
  UniqueDb db;
  STATUS st = OpenZozaDatabase(db.out());
  if (st != NOERROR) {
    // Every table stays empty: messages get no sub-signatures, rules and modifiers until the
    // next generation.
    LogLine(1, "GetLinkGroups-LookupDB Opened FAILED.", 0, st);
    LogLine(1, "GetAllLinkDocument-LookupDB Opened FAILED.", 0, st);
    LogLine(1, "LOAD_GetEmailModifiers-LookupDB Opened FAILED.", 0, st);
    // Returning before Load leaves both loaded flags false, so GetSubSignature and GetLinkGroups
    // log "uninitialised" and hand out the empty records.
    return;
  }
  Load(db.get());
}

// The caller keeps ownership of `db` and must keep it open while Load runs.
SignatureCache::SignatureCache(DBHANDLE db) {
  Load(db);
}

SignatureCache::~SignatureCache() {
  LogLine(0, "SignatureCache::~SignatureCache-Removing pAllSubSignatures", 0, 0);
  LogLine(0, "SignatureCache::~SignatureCache-Removing pLinkGroups", 0, 0);
  LogLine(0, "SignatureCache::~SignatureCache-Removing pEmailModifiers", 0, 0);
}

uint32_t SignatureCache::GetCacheNumner() const {
  LogLine(0, "SignatureCache::GetCacheNumner %d", 0, 0, static_cast<int>(cacheNumber_));
  return cacheNumber_;
}

void SignatureCache::SetCacheNumner(uint32_t number) {
  LogLine(0, "SignatureCache::SetCacheNumner %d", 0, 0, static_cast<int>(number));
  cacheNumber_ = number;
}

// Only the first caller's `db` is read; later arguments are ignored. A failed read stays empty for
// this generation with no retry, and concurrent callers wait for the first to finish.
const std::vector<icu::UnicodeString>& SignatureCache::cacheableCommands(platform::DBHANDLE db) {
  std::call_once(cacheableOnce_, [&] {
    if (!ReadCacheableCommands(db, false, &cacheable_)) cacheable_.clear();
  });
  return cacheable_;
}

// If ReadReplyMarkers throws, call_once does not count the call as done, so the next caller tries
// again.
const emailmime::ReplyMarkers& SignatureCache::replyMarkers(platform::DBHANDLE db) {
  std::call_once(replyMarkersOnce_, [&] {
    replyMarkers_ = std::make_unique<emailmime::ReplyMarkers>(ReadReplyMarkers(db));
  });
  return *replyMarkers_;
}

// Not loaded is logged at level 0, while out of range is logged at level 1.
const SubSignature& SignatureCache::GetSubSignature(int32_t index) const {
  if (!subSignaturesLoaded_) {
    LogLine(0, "SignatureCache::GetSubSignature-Attempt to get uninitialised object", 0, 0);
    return kEmptySubSignature;
  }
  // The sign test comes first, so the cast to size_t only ever sees non-negative values.
  if (index < 0 || static_cast<size_t>(index) >= subSignatures_.size()) {
    LogLine(1, "SignatureCache::GetSubSignature-Attempt to get object out of range", 0, 0);
    return kEmptySubSignature;
  }
  return subSignatures_[static_cast<size_t>(index)];
}

const LinkGroup& SignatureCache::GetLinkGroups(int32_t index) const {
  if (!linkGroupsLoaded_) {
    LogLine(0, "SignatureCache::GetLinkGroups-Attempt to get uninitialised object", 0, 0);
    return kEmptyLinkGroup;
  }
  // -1 is a sub-signature whose link group does not exist: it sees the empty group, as any index
  // out of range does.
  if (index < 0 || static_cast<size_t>(index) >= linkGroups_.size()) {
    LogLine(1, "SignatureCache::GetLinkGroups-Attempt to get object out of range", 0, 0);
    return kEmptyLinkGroup;
  }
  return linkGroups_[static_cast<size_t>(index)];
}

// *noteId is cleared first, so every -1 return also leaves 0 there.
int32_t SignatureCache::GetNoteIDFromSubSignatureName(const icu::UnicodeString& name,
                                                      NOTEID* noteId) const {
  *noteId = 0;
  if (!subSignaturesLoaded_) {
    LogLine(1,
            "SignatureCache::GetNoteIDFromSubSignatureNameAttempt to access NULL pAllSubSignatures",
            0, 0);
    return -1;
  }
  // The map holds the first index of each name, so duplicates resolve to the earliest in view
  // order.
  auto it = subSignatureByName_.find(Exact(name));
  if (it == subSignatureByName_.end()) return -1;
  *noteId = subSignatures_[static_cast<size_t>(it->second)].noteId;
  return it->second;
}

// Also used by LoadSubSignatures during Load, which is why link groups must be loaded before
// sub-signatures.
int32_t SignatureCache::GetLinkedDocumentCacheNumber(const icu::UnicodeString& name) const {
  if (!linkGroupsLoaded_) {
    LogLine(1, "SignatureCache::GetLinkedDocumentCacheNumber Attempt to access NULL pLinkGroups", 0,
            0);
    return -1;
  }
  auto it = linkGroupByName_.find(Exact(name));
  return it == linkGroupByName_.end() ? -1 : it->second;
}

// Folds exactly as LoadRules does, so "VIP" and "vip" find the same rule. When the Rules view
// could not be read, the map is empty and this returns null.
const SignatureCache::Rule* SignatureCache::FindRule(const icu::UnicodeString& name) const {
  icu::UnicodeString folded(name);
  folded.foldCase(U_FOLD_CASE_DEFAULT);
  auto it = rules_.find(Exact(folded));
  return it == rules_.end() ? nullptr : &it->second;
}

// Recompiles only when the text differs from the cached one. Replacing filter_ does not affect a
// formula a caller still holds, because the caller holds its own shared pointer.
std::shared_ptr<const ConfigFormula> SignatureCache::Filter(std::string_view lmbcs_text) {
  std::lock_guard lock(filterLock_);
  if (filter_ == nullptr || filter_->text() != lmbcs_text)
    filter_ = std::make_shared<const ConfigFormula>(lmbcs_text);
  return filter_;
}

bool LinkGroup::HasMember(const icu::UnicodeString& upper_address) const {
  for (const icu::UnicodeString& m : members) {
    if (!m.isEmpty() && upper_address.indexOf(m) >= 0) return true;
  }
  return false;
}

}  // namespace zodi
