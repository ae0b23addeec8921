// Loading a signature cache generation: link groups first (sub-signatures refer to them by name),
// then sub-signatures, mail modifiers, rules and the OtherDomains meta data.
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "extmngr/groups.h"
#include "extmngr/items.h"
#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "extmngr/mail_modifiers.h"
#include "extmngr/settings.h"
#include "extmngr/signature_cache.h"
#include "extmngr/view_reader.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

// Historic spellings kept on purpose (see extmngr/log.h): the view name "MailModiferLookup".
namespace zodi {
using namespace platform;

namespace {

// The key is exact, like Exact in signature_cache.cc. Where case must not matter (LoadRules), the
// caller folds the text before making the key.
std::u16string Key(const icu::UnicodeString& s) {
  return std::u16string(s.getBuffer(), static_cast<size_t>(s.length()));
}

// The note IDs of a whole view, in view order. False (logged with `prefix`) when the view or its
// collection cannot be had.
bool ReadView(DBHANDLE db, const char* view_name, const char* prefix, std::vector<NOTEID>* ids) {
  // Each of the three steps logs with `prefix` on failure. On false the caller discards `ids`.
  ViewReader view;
  STATUS st = view.Find(db, view_name);
  if (st != NOERROR) {
    LogLine(1, "%s-Lookup View Opened FAILED.", 0, st, prefix);
    return false;
  }
  if ((st = view.Open()) != NOERROR) {
    LogLine(1, "%s-Lookup View Collection Opened FAILED.", 0, st, prefix);
    return false;
  }
  if ((st = view.ReadAll(ids)) != NOERROR) {
    LogLine(1, "%s-NIF READ ENTRIES FAILED.", 0, st, prefix);
    return false;
  }
  return true;
}

// A formula text of a configuration document, line breaks as CR LF; false when it is longer than
// a formula may be (it is then not used at all).
bool ReadFormulaText(NOTEHANDLE note, const char* item, std::string* out) {
  // A missing item reads as empty text. With kRuleTextBytes as the size, the converted text may
  // take at most kRuleTextBytes - 1 bytes; when it is longer, `out` comes back empty.
  return CONVERTNULLSTOCRLF(NSFItemGetTextString(note, item).value_or(std::string()), out,
                            kRuleTextBytes);
}

}  // namespace

// The order matters. LoadSubSignatures resolves SubSigLinkGroup through linkGroupByName_, so
// loading link groups later would give every such sub-signature -1. A loader that fails leaves
// only its own table empty; the others still load.
void SignatureCache::Load(DBHANDLE db) {
  LoadLinkGroups(db);
  LoadSubSignatures(db);
  LoadMailModifiers(db);
  LoadRules(db);
  otherDomains_ = GETMETADATA(db, "OtherDomains");
  // Upper-cased once here, so comparisons with upper-cased addresses need no further conversion.
  for (icu::UnicodeString& d : otherDomains_) d.toUpper();
}

void SignatureCache::LoadLinkGroups(DBHANDLE db) {
  std::vector<NOTEID> ids;
  if (!ReadView(db, "LinkGroups", "GetLinkGroups", &ids)) return;
  try {
    // Sizing to the view first keeps index i equal to the view position. On bad_alloc the loaded
    // flag stays false, so accessors return the empty record.
    linkGroups_.resize(ids.size());
  } catch (const std::bad_alloc&) {
    LogLine(1, "SignatureCache::LOAD_GetLinkGroups:Failed to allocate memory for CachedGroups", 0,
            0);
    return;
  }
  linkGroupsLoaded_ = true;
  for (size_t i = 0; i < ids.size(); ++i) {
    UniqueNote note;
    // A note that fails to open leaves the default empty group at i, so later groups keep their
    // view positions and get no name-map entry.
    if (STATUS st = NSFNoteOpen(db, ids[i], 0, note.out())) {
      LogLine(1, "GetLinkGroups-OPENNOTE FAILED.", 0, st);
      continue;
    }
    LinkGroup& g = linkGroups_[i];
    g.name = ReadItemUnicode(note.get(), "LinkGroupName", kItemTextBytes);
    g.members = AddTextItemToListArray(note.get(), "LinkGroupMembers");
    for (icu::UnicodeString& m : g.members) m.toUpper();
    // try_emplace keeps the first index of a name: groups "A" at 0 and 2 map "A" to 0.
    linkGroupByName_.try_emplace(Key(g.name), static_cast<int32_t>(i));
  }
}

void SignatureCache::LoadSubSignatures(DBHANDLE db) {
  std::vector<NOTEID> ids;
  if (!ReadView(db, "SubSignature", "GetAllLinkDocument", &ids)) return;
  try {
    subSignatures_.resize(ids.size());
  } catch (const std::bad_alloc&) {
    LogLine(1,
            "SignatureCache::LOAD_GetAllSubSignatures:Failed to allocate memory for SubSignature",
            0, 0);
    return;
  }
  subSignaturesLoaded_ = true;
  for (size_t i = 0; i < ids.size(); ++i) {
    UniqueNote note;
    if (STATUS st = NSFNoteOpen(db, ids[i], 0, note.out())) {
      LogLine(1, "GetAllLinkDocument-OPENNOTE FAILED.", 0, st);
      continue;
    }
    SubSignature& s = subSignatures_[i];
    // Unopened notes never reach here, so they keep noteId 0 and type 0, and type 0 matches no
    // case below.
    s.noteId = ids[i];
    s.name = ReadItemUnicode(note.get(), "SubSigName", kItemTextBytes);
    // Text that is not a number parses as 0, which matches no link type, so no extra items are
    // read. For example, "6" selects kLinkFormula.
    s.type = static_cast<uint16_t>(
        std::strtol(ReadItemText(note.get(), "SubSigType", kItemTextBytes).c_str(), nullptr, 10));
    subSignatureByName_.try_emplace(Key(s.name), static_cast<int32_t>(i));
    switch (s.type) {
      case kLinkRecipientInLinkGroup:
      case kLinkNoRecipientInLinkGroup:
      case kLinkAddressInLinkGroup:
      case kLinkNoAddressInLinkGroup: {
        icu::UnicodeString group = ReadItemUnicode(note.get(), "SubSigLinkGroup", kItemTextBytes);
        // When link groups failed to load this is -1 and logs at level 1, so the sub-signature
        // sees the empty group.
        s.linkGroup = GetLinkedDocumentCacheNumber(group);
        if (s.linkGroup < 0) {
          // It then sees the empty link group: no address is ever in it.
          LogLine(1, "SignatureCache::LOAD_GetAllSubSignatures:Link group '%s' of '%s' not found",
                  0, 0, Utf8(group).c_str(), Utf8(s.name).c_str());
        }
        break;
      }
      case kLinkFormula: {
        std::string text;
        // A formula that is too long yields empty text, and !whole tells ConfigFormula it was
        // refused, so it is not compiled from a cut text.
        bool whole = ReadFormulaText(note.get(), "SubSigFormula", &text);
        if (!whole) {
          LogLine(1, "SignatureCache::LOAD_GetAllSubSignatures:Formula of '%s' too long - not used",
                  0, 0, Utf8(s.name).c_str());
        }
        // Keeps the converted text alongside the compiled condition.
        s.formula = LmbcsToUnicode(text);
        s.condition = std::make_shared<const ConfigFormula>(text, !whole);
        break;
      }
      case kLinkSenderInGroup:
      case kLinkSenderNotInGroup:
      case kLinkRecipientInGroup:
      case kLinkNoRecipientInGroup:
        s.addressBookGroup = ReadItemUnicode(note.get(), "SubSigAddressBookGroup", kItemTextBytes);
        break;
      case kLinkRule:
        s.ruleName = ReadItemUnicode(note.get(), "SubSigRuleSelection", kRuleTextBytes);
        break;
      default:
        break;
    }
  }
}

// There is no loaded flag. An entry whose note fails to open keeps an empty name, noteId 0 and a
// null modifier.
void SignatureCache::LoadMailModifiers(DBHANDLE db) {
  std::vector<NOTEID> ids;
  if (!ReadView(db, "MailModiferLookup", "LOAD_GetEmailModifiers", &ids)) return;
  try {
    mailModifiers_.resize(ids.size());
  } catch (const std::bad_alloc&) {
    LogLine(1,
            "SignatureCache::LOAD_GetEmailModifiers:Failed to allocate memory for EmailModifiers",
            0, 0);
    return;
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    UniqueNote note;
    if (STATUS st = NSFNoteOpen(db, ids[i], 0, note.out())) {
      LogLine(1, "LOAD_GetEmailModifiers-OPENNOTE FAILED.", 0, st);
      continue;
    }
    mailModifiers_[i].name = ReadItemUnicode(note.get(), "MailModifierName", kItemTextBytes);
    mailModifiers_[i].noteId = ids[i];
    auto modifier = std::make_shared<EmailModifier>();
    modifier->name = mailModifiers_[i].name;
    // `db` goes along as well as the note, since the modifier is built from its rule documents
    // too.
    modifier->ExtractItems(db, note.get());
    mailModifiers_[i].modifier = std::move(modifier);
  }
}

// Unlike the other tables, rules are keyed only by folded name, not by index. In view order, the
// first document of each name wins.
void SignatureCache::LoadRules(DBHANDLE db) {
  std::vector<NOTEID> ids;
  if (!ReadView(db, "Rules", "GERULETEXT", &ids)) return;
  for (NOTEID id : ids) {
    UniqueNote note;
    if (STATUS st = NSFNoteOpen(db, id, 0, note.out())) {
      LogLine(1, "GERULETEXT-Open Rule FAILED.", 0, st);
      continue;
    }
    std::vector<std::u16string> keys;
    // RuleName is a list, so one document can register under several names. Only names not taken
    // by an earlier document become keys.
    for (const std::string& n : NSFItemGetTextList(note.get(), "RuleName")) {
      icu::UnicodeString folded = LmbcsToUnicode(n);
      folded.foldCase(U_FOLD_CASE_DEFAULT);
      if (rules_.find(Key(folded)) == rules_.end()) keys.push_back(Key(folded));
    }
    if (keys.empty()) continue;  // an earlier rule of each of its names is the one found
    std::string text;
    // RuleDetails is read once for all of this document's new names.
    bool whole = ReadFormulaText(note.get(), "RuleDetails", &text);
    if (!whole) {
      LogLine(1, "GERULETEXT-Rule '%s' is too long - not used", 0, 0,
              LmbcsToUtf8(ReadItemText(note.get(), "RuleName", kItemTextBytes)).c_str());
    }
    for (const std::u16string& k : keys) {
      // Each name gets its own ConfigFormula compiled from the same text, because Rule owns its
      // formula through a unique_ptr: names "A" and "B" give two formulas.
      Rule& r = rules_[k];
      // A refused rule keeps an empty text, as FindRule's callers expect.
      r.text = whole ? LmbcsToUnicode(text) : icu::UnicodeString();
      r.formula = std::make_unique<ConfigFormula>(text, !whole);
    }
  }
}

}  // namespace zodi
