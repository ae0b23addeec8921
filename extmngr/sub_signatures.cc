#include "extmngr/sub_signatures.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "extmngr/cache_refresh.h"
#include "extmngr/groups.h"
#include "extmngr/items.h"
#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "extmngr/signature_cache.h"
#include "filter/rules.h"
#include "platform/names/dn.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

// Historic spellings kept on purpose (see extmngr/log.h): "liked resposne", "resposne(2)",
// "Not addec link".
namespace zodi {
using namespace platform;

namespace {

constexpr DWORD kSubSignatureOpenFlags = OPEN_RESPONSE_ID_TABLE | OPEN_RAW_MIME;

// Whether an address of one of `items` of the message contains a member of the link group.
bool AnyAddressInLinkGroup(NOTEHANDLE message, std::initializer_list<const char*> items,
                           const LinkGroup& group) {
  for (const char* item : items) {
    for (const std::string& address : NSFItemGetTextList(message, item)) {
      icu::UnicodeString upper = LmbcsToUnicode(address);
      upper.toUpper();
      if (group.HasMember(upper)) return true;
    }
  }
  return false;
}

// The name a recipient address has in the directory: a Notes address loses its domains (the text
// from its first "@" on, found by parsing, never by searching for the domain's text); an Internet
// address stays whole, since a group lists it so.
icu::UnicodeString DirectoryName(const std::string& lmbcs_address) {
  MailAddress a = ParseMailAddress(LmbcsToUtf8(lmbcs_address));
  return icu::UnicodeString::fromUTF8(a.internet ? a.address : a.user);
}

// Whether a recipient of the message (Recipients) is in the address-book group.
bool AnyRecipientInGroup(NOTEHANDLE message, const icu::UnicodeString& group, GroupMemo* memo) {
  for (const std::string& r : NSFItemGetTextList(message, "Recipients")) {
    int depth = 0;  // a fresh count for every recipient
    if (ISUSERINGROUP(group, DirectoryName(r), &depth, memo)) return true;
  }
  return false;
}

bool SenderInGroup(const icu::UnicodeString& group, const ConfigCollection& collection) {
  int depth = 0;
  return ISUSERINGROUP(group, collection.senderName, &depth, GroupMemoOf(collection));
}

parser::LDAPLookup* LdapOf(const ConfigCollection& collection) {
  return collection.templateContext != nullptr ? collection.templateContext->ldap : nullptr;
}

// Adds the sub-signature `name` unless its link test fails (skipped when `skip_test`).
void AddLinkedSubSignature(DBHANDLE db, NOTEHANDLE message, const SignatureCache& cache,
                           const icu::UnicodeString& name, bool skip_test,
                           ConfigCollection* collection, bool fromDatabase) {
  NOTEID id = 0;
  int32_t index = cache.GetNoteIDFromSubSignatureName(name, &id);
  if (index < 0) {
    LogLine(1, "ADDSUBSIGNATURES-Failed to find linked response in cache:%s", 0, 0,
            Utf8(name).c_str());
    return;
  }
  if (!skip_test && !ShouldLinkBeAddedToCollection(db, message, cache, index, *collection)) {
    LogLine(0, "ADDSUBSIGNATURES-Not addec link", 0, 0);
    return;
  }
  UniqueNote note;
  if (STATUS st = NSFNoteOpenExt(db, id, kSubSignatureOpenFlags, note.out()); st != NOERROR) {
    LogLine(1, "ADDSUBSIGNATURES-Failed to open SubSignature resposne(2)", 0, st);
    return;
  }
  IADDNEWNOTETOCOLLECTION(message, std::move(note), collection, fromDatabase);
}

// The names of the configuration's linked sub-signatures, in LinkNumber order.
std::vector<icu::UnicodeString> LinkedNames(DBHANDLE db, NOTEHANDLE configNote) {
  std::vector<NOTEID> responses;
  if (NSFNoteGetResponses(configNote, &responses) != NOERROR) {
    LogLine(1, "ADDSUBSIGNATURES-Invalid IDTable Handle", 0, 0);
    return {};
  }
  std::vector<std::pair<NUMBER, icu::UnicodeString>> links;
  for (NOTEID id : responses) {
    UniqueNote note;
    if (STATUS st = NSFNoteOpen(db, id, 0, note.out()); st != NOERROR) {
      LogLine(1, "ADDSUBSIGNATURES-Failed to open liked resposne", 0, st);
      continue;
    }
    NUMBER number = 0;
    (void)NSFItemGetNumber(note.get(), "LinkNumber", &number);  // none: 0
    links.emplace_back(number, ReadItemUnicode(note.get(), "SubSigName", kItemTextBytes));
  }
  std::stable_sort(links.begin(), links.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<icu::UnicodeString> names;
  names.reserve(links.size());
  for (auto& [number, name] : links) names.push_back(std::move(name));
  return names;
}

}  // namespace

bool ShouldLinkBeAddedToCollection(DBHANDLE db, NOTEHANDLE message, const SignatureCache& cache,
                                   int32_t index, const ConfigCollection& collection) {
  const SubSignature& s = cache.GetSubSignature(index);
  switch (s.type) {
    case kLinkAlways:
      return true;
    case kLinkAllInternal:
      return ISANYRECIPIENTINTEXT(db, message, true);
    case kLinkAnyExternal:
      return ISANYRECIPIENTINTEXT(db, message, false);
    case kLinkRecipientInLinkGroup:
      return AnyAddressInLinkGroup(message, {"Recipients"}, cache.GetLinkGroups(s.linkGroup));
    case kLinkNoRecipientInLinkGroup:
      return !AnyAddressInLinkGroup(message, {"Recipients"}, cache.GetLinkGroups(s.linkGroup));
    case kLinkFormula:
      return s.condition != nullptr && s.condition->Holds(message, LdapOf(collection));
    case kLinkSenderInGroup:
      return SenderInGroup(s.addressBookGroup, collection);
    case kLinkSenderNotInGroup:
      return !SenderInGroup(s.addressBookGroup, collection);
    case kLinkAddressInLinkGroup:
      return AnyAddressInLinkGroup(message, {"SendTo", "CopyTo", "BlindCopyTo"},
                                   cache.GetLinkGroups(s.linkGroup));
    case kLinkNoAddressInLinkGroup:
      return !AnyAddressInLinkGroup(message, {"SendTo", "CopyTo", "BlindCopyTo"},
                                    cache.GetLinkGroups(s.linkGroup));
    case kLinkRecipientInGroup:
      return AnyRecipientInGroup(message, s.addressBookGroup, GroupMemoOf(collection));
    case kLinkNoRecipientInGroup:
      return !AnyRecipientInGroup(message, s.addressBookGroup, GroupMemoOf(collection));
    case kLinkRule:
      return DoesRuleEvaluateToTrue(db, message, s.ruleName, LdapOf(collection));
    default:
      LogLine(1, "ShouldLinkBeAddedToCollection-Unknown Type %d", 0, 0, static_cast<int>(s.type));
      return false;
  }
}

void ADDSUBSIGNATURES(DBHANDLE db, NOTEHANDLE message, NOTEHANDLE configNote,
                      ConfigCollection* collection, bool fromDatabase) {
  // Outside a cache generation (a tool) the records are read for this one call.
  std::unique_ptr<SignatureCache> own;
  const SignatureCache* cache = CurrentCache();
  if (cache == nullptr) {
    own = std::make_unique<SignatureCache>(db);
    cache = own.get();
  }
  std::vector<icu::UnicodeString> named;
  for (const std::string& n : NSFItemGetTextList(message, "LinkedSignatures"))
    if (!n.empty()) named.push_back(LmbcsToUnicode(n));
  bool skip_tests = !named.empty();
  std::vector<icu::UnicodeString> names =
      skip_tests ? std::move(named) : LinkedNames(db, configNote);
  for (const icu::UnicodeString& name : names)
    AddLinkedSubSignature(db, message, *cache, name, skip_tests, collection, fromDatabase);
}

}  // namespace zodi
