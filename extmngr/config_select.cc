#include "extmngr/config_select.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "extmngr/cache_refresh.h"
#include "extmngr/groups.h"
#include "extmngr/insertion.h"
#include "extmngr/items.h"
#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "extmngr/shared_block.h"
#include "extmngr/stamped_value.h"
#include "filter/rules.h"
#include "platform/os/library.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

// Historic spellings kept on purpose (see extmngr/log.h): "NIF READ ENTRIED"; an unknown
// configuration type is reported with the text "emUseConfigView not set using ALL view", as it
// always was.
namespace zodi {
using namespace platform;

namespace {

constexpr DWORD kConfigOpenFlags = OPEN_RESPONSE_ID_TABLE | OPEN_RAW_MIME;

const char* ViewForMode(uint32_t mode) {
  switch (mode) {
    case 0:
      return "emailSigLookupALL";
    case 1:
      return "emailSigLookupSORT";
    case 2:
      return "emailSigLookupLOCAL";
    default:
      return "emailSigLookup";
  }
}

void LogSlowerView() {
  LogLine(0, "GETCONFIGURATIONDOCUMENTS-WARNING emailSigLookupSORT not found using slower view ", 0,
          0);
}

uint32_t TypeOf(const std::string& lmbcs_type, const std::string& config_name) {
  if (lmbcs_type == "Group") return kConfigGroup;
  if (lmbcs_type == "Rule") return kConfigRule;
  if (lmbcs_type == "Default") return kConfigDefault;
  LogLine(0,
          "SignatureConfiguration::SetTypeLMBCS - unknown configuration type '%s' for document "
          "'%s'",
          0, 0, LmbcsToUtf8(lmbcs_type).c_str(), LmbcsToUtf8(config_name).c_str());
  return kConfigUnknown;
}

// Opens the entry's document and hands it to the type check.
CheckOutcome CheckEntry(DBHANDLE db, NOTEHANDLE message, const SignatureConfiguration& entry,
                        ConfigCollection* collection) {
  UniqueNote note;
  STATUS st = NSFNoteOpenExt(db, entry.noteId, kConfigOpenFlags, note.out());
  if (st != NOERROR) {
    LogLine(1, "AddNoteIdToConfigCollection-Failed to open config document", 0, st);
    return CheckOutcome::kNotOpened;
  }
  return CheckMainSignatureTypeAndAddToCollection(db, message, std::move(note), collection, true);
}

void SelectByName(DBHANDLE db, NOTEHANDLE message, const std::vector<SignatureConfiguration>& all,
                  const icu::UnicodeString& name, ConfigCollection* collection) {
  for (const SignatureConfiguration& entry : all) {
    if (entry.configName == name) {
      CheckEntry(db, message, entry, collection);
      return;
    }
  }
}

// Whether a group entry applies to the sender. With UseServerAccess the entry's group must be one
// of the sender's names list (`senders_groups`, loaded once per message, compared exactly); without
// it an entry naming a directory group asks for membership, nested groups included, and any other
// name is a user name or a wildcard ("*/OU=Sales/O=Acme").
bool GroupEntryMatches(const SignatureConfiguration& entry, bool useServerAccess,
                       const ConfigCollection& collection,
                       const std::vector<icu::UnicodeString>& senders_groups) {
  if (entry.groupName.isEmpty()) return false;
  if (useServerAccess) {
    return std::find(senders_groups.begin(), senders_groups.end(), entry.groupName) !=
           senders_groups.end();
  }
  GroupMemo* memo = GroupMemoOf(collection);
  if (IsGroupName(UnicodeToLmbcs(entry.groupName), memo)) {
    int depth = 0;
    return ISUSERINGROUP(entry.groupName, collection.senderName, &depth, memo);
  }
  return IsUserAndWildCard(entry.groupName, collection.senderName);
}

// Whether a rule entry applies: its rule (RuleSelection) holds for the message.
bool RuleEntryMatches(DBHANDLE db, NOTEHANDLE message, const SignatureConfiguration& entry,
                      const ConfigCollection& collection) {
  if (entry.rule.isEmpty()) return false;
  TemplateContext* context = collection.templateContext;
  return DoesRuleEvaluateToTrue(db, message, entry.rule,
                                context != nullptr ? context->ldap : nullptr);
}

// The configurations of one view, as read under one stamp of the configuration database.
struct ConfigurationList {
  std::vector<SignatureConfiguration> all;
  bool slowerView = false;  // emailSigLookupSORT was missing: read from emailSigLookupServer
};

// Reads the list of view mode `mode`; null (logged) when the view cannot be found or opened.
std::shared_ptr<ConfigurationList> ReadConfigurationList(DBHANDLE db, uint32_t mode,
                                                         bool* complete) {
  auto list = std::make_shared<ConfigurationList>();
  NOTEID view_id = 0;
  STATUS st = NIFFindDesignNoteExt(db, ViewForMode(mode), NOTE_CLASS_VIEW,
                                   DFLAGPAT_VIEWS_AND_FOLDERS, &view_id);
  if (st != NOERROR && mode == 1) {
    list->slowerView = true;
    LogSlowerView();
    st = NIFFindDesignNoteExt(db, "emailSigLookupServer", NOTE_CLASS_VIEW,
                              DFLAGPAT_VIEWS_AND_FOLDERS, &view_id);
  }
  if (st != NOERROR) {
    LogLine(0, "Lookup View Opened FAILED.", 0, st);
    return nullptr;
  }
  UniqueCollection view;
  if ((st = NIFOpenCollection(db, view_id, view.out())) != NOERROR) {
    LogLine(0,
            "GETCONFIGURATIONDOCUMENTS-LookupDBOpened-NifFindView-Lookup View Collection Opened "
            "FAILED.",
            0, st);
    return nullptr;
  }
  list->all = LoadConfigurationNames(db, view.get(), complete);
  return list;
}

// The list of view mode `mode` for a message with `config_stamp`: the one read under that stamp
// when there is one (its warning logged again, as reading it would), else read now and kept when
// it was read whole.
std::shared_ptr<const ConfigurationList> ConfigurationsOfView(DBHANDLE db, uint32_t mode,
                                                              uint64_t config_stamp) {
  // One per view mode (0 to 2, and every other mode as 3). Made once and never destroyed:
  // messages may still run while the library's statics go.
  static auto* kept = MakeForProcessLifetime<std::array<StampedValue<ConfigurationList>, 4>>();
  StampedValue<ConfigurationList>& slot = (*kept)[std::min<uint32_t>(mode, 3)];
  if (std::shared_ptr<const ConfigurationList> list = slot.Get(config_stamp)) {
    if (list->slowerView) LogSlowerView();
    return list;
  }
  bool complete = false;
  std::shared_ptr<ConfigurationList> list = ReadConfigurationList(db, mode, &complete);
  if (list != nullptr && complete) slot.Put(config_stamp, list);
  return list;
}

}  // namespace

void MainSelection(DBHANDLE db, NOTEHANDLE message, const std::vector<SignatureConfiguration>& all,
                   const EntryMatches& matches, ConfigCollection* collection) {
  std::vector<NOTEID> checked;
  for (const SignatureConfiguration& entry : all) {
    if (entry.type == kConfigDefault) continue;
    if (entry.type != kConfigGroup && entry.type != kConfigRule) {
      LogLine(1, "GETCONFIGURATIONDOCUMENTS-emUseConfigView not set using ALL view", 0, 0);
      continue;
    }
    if (!matches(entry)) continue;
    checked.push_back(entry.noteId);
    // A failure to open the document ends the walk too: the sender matched this entry, and a
    // later one must not stand in for it.
    if (CheckEntry(db, message, entry, collection) != CheckOutcome::kNothing) return;
  }
  for (const SignatureConfiguration& entry : all) {
    if (entry.configName != icu::UnicodeString(u"DEFAULT")) continue;
    if (std::find(checked.begin(), checked.end(), entry.noteId) == checked.end() &&
        CheckEntry(db, message, entry, collection) != CheckOutcome::kNothing)
      return;
    break;
  }
  LogLine(0, "GETCONFIGURATIONDOCUMENTS-User not assigned configuration Document", 0, 0);
  SharedBlock* block = Block();
  SignatureCache* cache = CurrentCache();
  if (block != nullptr && block->CacheGroupsAndUsers && cache != nullptr) {
    cache->userConfigurationCache().update(collection->senderName, icu::UnicodeString(),
                                           block->UserGroupRefreshCacheInterval);
  }
}

std::vector<SignatureConfiguration> LoadConfigurationNames(DBHANDLE db, HCOLLECTION collection,
                                                           bool* complete) {
  std::vector<SignatureConfiguration> out;
  bool ignored = true;
  if (complete == nullptr) complete = &ignored;
  *complete = false;
  COLLECTIONPOSITION pos;
  std::vector<ViewEntry> entries;
  WORD signal = 0;
  STATUS st = NIFReadEntries(collection, &pos, kNifMaxEntries, READ_MASK_NOTEID, &entries, &signal);
  if (st != NOERROR) {
    LogLine(0, "LoadConfigurationNames-NIF READ ENTRIED FAILED.", 0, st);
    return out;
  }
  *complete = true;
  out.resize(entries.size());
  double previous = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    SignatureConfiguration& c = out[i];
    UniqueNote note;
    if (NSFNoteOpen(db, entries[i].note_id, 0, note.out()) != NOERROR) {
      LogLine(0, "LoadConfigurationNames-Failed to open document", 0, 0);
      *complete = false;
      c.sortNumber = previous + 1;
      previous = c.sortNumber;
      continue;
    }
    c.noteId = entries[i].note_id;
    std::string config_name = ReadItemText(note.get(), "ConfigName", kLongItemTextBytes);
    c.type = TypeOf(ReadItemText(note.get(), "SignatureType", kLongItemTextBytes), config_name);
    c.configName = LmbcsToUnicode(config_name);
    c.signatureName = ReadItemUnicode(note.get(), "SignatureName", kLongItemTextBytes);
    c.groupName = ReadItemUnicode(note.get(), "GroupName", kLongItemTextBytes);
    c.rule = ReadItemUnicode(note.get(), "RuleSelection", kLongItemTextBytes);
    NUMBER sort = 0;
    c.sortNumber = NSFItemGetNumber(note.get(), "SortNumber", &sort) ? sort : previous + 1;
    previous = c.sortNumber;
  }
  // Bubble sort that swaps only when the later number is strictly smaller: equal numbers keep
  // view order, and the passes stop as soon as one makes no swap (a sorted view costs one pass).
  for (size_t end = out.size(); end > 1; --end) {
    bool swapped = false;
    for (size_t j = 0; j + 1 < end; ++j) {
      if (out[j + 1].sortNumber < out[j].sortNumber) {
        std::swap(out[j], out[j + 1]);
        swapped = true;
      }
    }
    if (!swapped) break;
  }
  return out;
}

void GETCONFIGURATIONDOCUMENTS(DBHANDLE db, ConfigCollection* collection, NOTEHANDLE message) {
  SharedBlock* block = Block();
  if (block == nullptr) return;
  if (!ReadItemText(message, "VXUseEmbedded", kLongItemTextBytes).empty()) {
    collection->embedded = 1;
    SetSignatureCharset(message, message, collection);
    IADDNEWNOTETOCOLLECTION(message, BorrowedNote{message}, collection, false);
    return;
  }
  std::string use_signature = ReadItemText(message, "VXUseSignature", kLongItemTextBytes);
  if (!use_signature.empty()) collection->viewMode = 0;

  if (collection->viewMode > 2)
    LogLine(1, "GETCONFIGURATIONDOCUMENTS-emUseConfigView not set using ALL view", 0, 0);
  const TemplateContext* context = collection->templateContext;
  std::shared_ptr<const ConfigurationList> list =
      ConfigurationsOfView(db, collection->viewMode, context != nullptr ? context->configStamp : 0);
  if (list == nullptr) return;
  const std::vector<SignatureConfiguration>& all = list->all;

  SignatureCache* cache = CurrentCache();
  icu::UnicodeString cached;
  if (!use_signature.empty()) {
    collection->embedded = 1;
    SelectByName(db, message, all, LmbcsToUnicode(use_signature), collection);
  } else if (block->CacheGroupsAndUsers && cache != nullptr &&
             cache->userConfigurationCache().get(collection->senderName, &cached)) {
    // A cached empty name records that no configuration applies to this sender.
    if (!cached.isEmpty()) SelectByName(db, message, all, cached, collection);
  } else if (all.empty()) {
    LogLine(1, "GETCONFIGURATIONDOCUMENTS-There are no configuration Document", 0, 0);
  } else {
    bool use_server_access = block->UseServerAccess != 0;
    // The names list is one platform call per message, made only when a group entry needs it.
    std::vector<icu::UnicodeString> senders_groups;
    bool groups_loaded = false;
    MainSelection(
        db, message, all,
        [&](const SignatureConfiguration& entry) {
          if (entry.type != kConfigGroup) return RuleEntryMatches(db, message, entry, *collection);
          if (use_server_access && !groups_loaded) {
            senders_groups = LoadUsersGroups(collection->senderName);
            groups_loaded = true;
          }
          return GroupEntryMatches(entry, use_server_access, *collection, senders_groups);
        },
        collection);
  }
}

}  // namespace zodi
