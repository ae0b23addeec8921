// SignatureCache: what one process keeps of the configuration database between messages, read
// once per generation: the sub-signatures and link groups that decide which linked signatures a
// message gets, the mail-modifier lookup table, the rules, the "OtherDomains" meta data and the
// compiled filter formula; with the two result caches (group membership and user configuration),
// the user-defined command texts (read as messages first use them), the pictures of `!image`
// commands, the reply and forward markers (read by the first message that needs them) and the
// generation number.
//
// Records are found by their index (their position in their view) or by name, exactly and
// case-sensitively; a missing record is answered with an empty one whose tests fail harmlessly
// (no formula, no group, no members).
//
// Thread-safety: built whole by its constructor on the thread that rebuilds the cache, before it
// becomes current, and read-only afterwards, so readers need no lock; the compiled filter is
// swapped under a lock of its own (another process may store a new formula) and handed out as a
// shared pointer, and the embedded result caches guard themselves.
// Lifetimes: built by the cache refresh (cache_refresh.h) and owned by the messages that hold it
// (shared ownership): it is freed when it is no longer current and its last message has left it,
// so references to its records are good for the message.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <unicode/unistr.h>

#include "emailmime/reply_search.h"
#include "extmngr/group_cache.h"
#include "extmngr/image_cache.h"
#include "extmngr/user_config_cache.h"
#include "filter/filter.h"
#include "parser/user_commands.h"
#include "platform/base/types.h"

namespace zodi {

// Link types of a sub-signature (SubSigType): when it is added to a message.
enum SubSignatureType : uint16_t {
  kLinkAlways = 1,
  kLinkAllInternal = 2,
  kLinkAnyExternal = 3,
  kLinkRecipientInLinkGroup = 4,
  kLinkNoRecipientInLinkGroup = 5,
  kLinkFormula = 6,
  kLinkSenderInGroup = 7,
  kLinkSenderNotInGroup = 8,
  kLinkAddressInLinkGroup = 9,
  kLinkNoAddressInLinkGroup = 10,
  kLinkRecipientInGroup = 11,
  kLinkNoRecipientInGroup = 12,
  kLinkRule = 13,
};

// One document of view SubSignature.
struct SubSignature {
  icu::UnicodeString name;              // SubSigName
  icu::UnicodeString formula;           // SubSigFormula (type 6)
  icu::UnicodeString ruleName;          // SubSigRuleSelection (type 13)
  icu::UnicodeString addressBookGroup;  // SubSigAddressBookGroup (types 7, 8, 11, 12)
  platform::NOTEID noteId = 0;
  uint16_t type = 0;       // SubSigType
  int32_t linkGroup = -1;  // index of the link group SubSigLinkGroup names (4, 5, 9, 10)
  // The type-6 condition, compiled once; null for other types.
  std::shared_ptr<const ConfigFormula> condition;
};

// One document of view LinkGroups.
struct LinkGroup {
  icu::UnicodeString name;                  // LinkGroupName
  std::vector<icu::UnicodeString> members;  // LinkGroupMembers, unescaped and upper-cased

  // True when `upper_address` (upper-cased by the caller) contains a member. A member that is
  // empty, also one that became empty when unescaped, matches nothing.
  bool HasMember(const icu::UnicodeString& upper_address) const;
};

class EmailModifier;

// One document of view MailModiferLookup, with the modifier built from it and its rule documents
// (extmngr/mail_modifiers.h; null when the document could not be read).
struct MailModifierEntry {
  icu::UnicodeString name;  // MailModifierName
  platform::NOTEID noteId = 0;
  std::shared_ptr<const EmailModifier> modifier;
};

class SignatureCache {
 public:
  // Loads everything from the configuration database (OpenZozaDatabase), or from `db`.
  SignatureCache();
  explicit SignatureCache(platform::DBHANDLE db);
  ~SignatureCache();
  SignatureCache(const SignatureCache&) = delete;
  SignatureCache& operator=(const SignatureCache&) = delete;

  // "Numner": the historic spelling of these names and of their trace lines, kept on purpose.
  uint32_t GetCacheNumner() const;
  void SetCacheNumner(uint32_t number);
  const platform::TIMEDATE& loadTime() const { return loadTime_; }
  void setLoadTime(const platform::TIMEDATE& t) { loadTime_ = t; }
  // The newest configuration change seen when the build began (zero when none could be read) and
  // the documents changed at that time: a change made while the build ran is newer, or, within
  // the same hundredth of a second, another document, so it is not mistaken for one the cache
  // holds.
  const platform::TIMEDATE& newestChange() const { return newestChange_; }
  const std::vector<platform::NOTEID>& newestChangeIds() const { return newestChangeIds_; }
  void setNewestChange(const platform::TIMEDATE& t, std::vector<platform::NOTEID> ids = {}) {
    newestChange_ = t;
    newestChangeIds_ = std::move(ids);
  }
  // The settings of each server document when the build began (their checksum, by note ID): a
  // server document whose settings are unchanged was only given new check numbers.
  using ServerSettings = std::unordered_map<platform::NOTEID, double>;
  const ServerSettings& serverSettings() const { return serverSettings_; }
  void setServerSettings(ServerSettings s) { serverSettings_ = std::move(s); }

  GroupCache& groupCache() { return groupCache_; }
  UserConfigurationCache& userConfigurationCache() { return userConfigurationCache_; }
  // The user-defined command texts of this generation (they guard themselves).
  parser::UserCommands& userCommands() { return userCommands_; }
  ImageCache& imageCache() { return imageCache_; }
  // The reply and forward headers (ReadReplyMarkers), read from the configuration database `db`
  // by the first message that needs them and shared by every thread until the cache is rebuilt.
  const emailmime::ReplyMarkers& replyMarkers(platform::DBHANDLE db);
  // The keys of the cacheable user-defined commands (ReadCacheableCommands, user_view.h), read
  // from `db` by the first message that asks and kept for the generation; empty when they could
  // not be read (the commands then run for every message).
  const std::vector<icu::UnicodeString>& cacheableCommands(platform::DBHANDLE db);

  // Sub-signatures and link groups by index: the empty record (logged) when out of range or when
  // the view could not be read.
  const SubSignature& GetSubSignature(int32_t index) const;
  const LinkGroup& GetLinkGroups(int32_t index) const;
  size_t subSignatureCount() const { return subSignatures_.size(); }
  size_t linkGroupCount() const { return linkGroups_.size(); }
  // The index of the first sub-signature named `name` (exactly) and its note ID; -1 and 0 when
  // there is none.
  int32_t GetNoteIDFromSubSignatureName(const icu::UnicodeString& name,
                                        platform::NOTEID* noteId) const;
  // The index of the first link group named `name` (exactly), or -1.
  int32_t GetLinkedDocumentCacheNumber(const icu::UnicodeString& name) const;

  // The mail-modifier lookup table, in view order.
  const std::vector<MailModifierEntry>& mailModifiers() const { return mailModifiers_; }

  // The "OtherDomains" meta data, upper-cased.
  const std::vector<icu::UnicodeString>& otherDomains() const { return otherDomains_; }

  // The rule named `name` (without regard to case; the first document of that name): its text
  // and its formula. Null when there is none. A rule whose text was too long has a refused
  // formula and an empty text.
  struct Rule {
    icu::UnicodeString text;
    std::unique_ptr<ConfigFormula> formula;
  };
  const Rule* FindRule(const icu::UnicodeString& name) const;

  // The filter formula (LMBCS, as the shared block holds it) made ready once: the same text asks
  // for the same compiled formula, which stays valid while the caller holds it.
  std::shared_ptr<const ConfigFormula> Filter(std::string_view lmbcs_text);

 private:
  void Load(platform::DBHANDLE db);
  void LoadLinkGroups(platform::DBHANDLE db);
  void LoadSubSignatures(platform::DBHANDLE db);
  void LoadMailModifiers(platform::DBHANDLE db);
  void LoadRules(platform::DBHANDLE db);

  GroupCache groupCache_;
  UserConfigurationCache userConfigurationCache_;
  parser::UserCommands userCommands_;
  ImageCache imageCache_;
  std::once_flag replyMarkersOnce_;
  std::unique_ptr<emailmime::ReplyMarkers> replyMarkers_;
  std::once_flag cacheableOnce_;
  std::vector<icu::UnicodeString> cacheable_;
  uint32_t cacheNumber_ = 0;
  platform::TIMEDATE loadTime_;
  platform::TIMEDATE newestChange_;
  std::vector<platform::NOTEID> newestChangeIds_;
  ServerSettings serverSettings_;

  std::vector<SubSignature> subSignatures_;
  std::vector<LinkGroup> linkGroups_;
  std::vector<MailModifierEntry> mailModifiers_;
  bool subSignaturesLoaded_ = false;
  bool linkGroupsLoaded_ = false;
  std::unordered_map<std::u16string, int32_t> subSignatureByName_;  // first of each name
  std::unordered_map<std::u16string, int32_t> linkGroupByName_;
  std::unordered_map<std::u16string, Rule> rules_;  // by case-folded name
  std::vector<icu::UnicodeString> otherDomains_;

  std::mutex filterLock_;
  std::shared_ptr<const ConfigFormula> filter_;
};

}  // namespace zodi
