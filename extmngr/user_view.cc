// The user lookup view: the build over the directory's people or one group, and the loading of a
// sender's stored results into the message's result cache.
//
// The log texts are the system's own, kept letter for letter ("foubnd", "recusion", the two
// blanks in "Performing  re-generation", "QUIT DetectedProcessed"): see extmngr/log.h.
#include "extmngr/user_view.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>

#include "extmngr/cache_refresh.h"
#include "extmngr/config_collection.h"
#include "extmngr/config_select.h"
#include "extmngr/items.h"
#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "extmngr/settings.h"
#include "extmngr/shared_block.h"
#include "extmngr/signature_cache.h"
#include "extmngr/view_reader.h"
#include "parser/parser.h"
#include "platform/addin/server.h"
#include "platform/base/settings.h"
#include "platform/names/directory.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"
#include "platform/time/timedate.h"

namespace zodi {
using namespace platform;

namespace {

constexpr std::string_view kLookupPrefix = "lookup_";
constexpr std::string_view kDataPrefix = "lookupdata_";
// A command's Key (LMBCS bytes).
constexpr size_t kCommandKeyBytes = 1024;

bool HasPrefix(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != prefix[i]) return false;
  }
  return true;
}

icu::UnicodeString CommandText(const icu::UnicodeString& key) {
  return icu::UnicodeString(u"(!") + key + icu::UnicodeString(u"!)");
}

// "begin-end,begin-end": where the data of a stored result lies.
std::string EncodeSpans(const parser::LiteralSpans& spans) {
  std::string out;
  for (const auto& [b, e] : spans.spans()) {
    if (!out.empty()) out += ',';
    out += std::to_string(b) + "-" + std::to_string(e);
  }
  return out;
}

// The spans of a stored result of `length` units. A missing or damaged record makes the whole
// value data: the safe reading, since a value that is data is only ever escaped, never run.
parser::LiteralSpans DecodeSpans(const std::optional<std::string>& text, size_t length) {
  parser::LiteralSpans spans;
  if (!text.has_value()) {
    spans.Add(0, length);
    return spans;
  }
  const char* p = text->c_str();
  while (*p != '\0') {
    char* end = nullptr;
    const unsigned long b = std::strtoul(p, &end, 10);
    if (end == p || *end != '-') break;
    p = end + 1;
    const unsigned long e = std::strtoul(p, &end, 10);
    if (end == p || b > e || e > length) break;
    spans.Add(b, e);
    p = end;
    if (*p == ',')
      ++p;
    else if (*p != '\0')
      break;
  }
  if (*p != '\0') {
    spans = parser::LiteralSpans();
    spans.Add(0, length);
  }
  return spans;
}

std::u16string Folded(const icu::UnicodeString& s) {
  icu::UnicodeString f(s);
  f.foldCase();
  return std::u16string(f.getBuffer(), static_cast<size_t>(f.length()));
}

// One build: the users done, the groups expanded and the LDAP connections, shared by every user
// so that each configuration binds once per build.
class UserViewBuilder {
 public:
  UserViewBuilder(DBHANDLE db, std::vector<icu::UnicodeString> keys)
      : db_(db), keys_(std::move(keys)) {
    SharedBlock* block = Block();
    restrict_ = block != nullptr && block->RestrictUserCache == 1;
  }

  bool DoAll();
  bool DoSelection(const std::string& lmbcs_name, int depth);

 private:
  bool OpenView();
  bool ProcessUser(const icu::UnicodeString& user);
  bool UpdateDocument(NOTEHANDLE doc, const icu::UnicodeString& user);
  bool StoreLookups(NOTEHANDLE doc, TemplateContext* context, bool* changed);
  bool DeleteOtherLookups(NOTEHANDLE doc, bool keep_current);
  bool ExpandGroup(const std::string& lmbcs_name, NOTEID id,
                   const std::vector<std::string>& members, int depth);
  bool QuitRequested(size_t done, size_t total);

  DBHANDLE db_;
  std::vector<icu::UnicodeString> keys_;
  bool restrict_ = false;
  ViewReader view_;
  bool viewOpen_ = false;
  parser::LDAPLookup ldap_;
  std::set<std::u16string> usersDone_;
  std::set<NOTEID> groupsDone_;
  std::vector<NOTEID> path_;  // the groups being expanded, outermost first
  size_t processed_ = 0;
};

bool UserViewBuilder::OpenView() {
  if (viewOpen_) return true;
  if (STATUS st = view_.Find(db_, "UserCheckLog")) {
    LogLine(1, "BuildUserView-Lookup View Opened FAILED", 0, st);
    return false;
  }
  if (STATUS st = view_.Open()) {
    LogLine(1, "BuildUserView-Lookup View Collection Opened FAILED.", 0, st);
    return false;
  }
  viewOpen_ = true;
  return true;
}

bool UserViewBuilder::QuitRequested(size_t done, size_t total) {
  if (!AddInShouldTerminate()) return false;
  LogLine(1, "Build User View: QUIT DetectedProcessed %d out of %d", 0, 0, static_cast<int>(done),
          static_cast<int>(total));
  return true;
}

// False when the build must stop (an LDAP configuration or server failed: every further user
// would store the failure instead of the value).
bool UserViewBuilder::ProcessUser(const icu::UnicodeString& user) {
  if (user.isEmpty() || !usersDone_.insert(Folded(user)).second) return true;
  if (!OpenView()) return false;
  std::vector<NOTEID> ids;
  STATUS st = view_.ReadKey(UnicodeToLmbcs(user), &ids);
  if (st != NOERROR && st != ERR_VIEW_KEY_NOT_FOUND) {
    LogLine(1, "BuildUserView-Lookup View Read FAILED.", 0, st);
    return false;
  }
  ++processed_;
  if (ids.empty()) {
    UniqueNote doc;
    if ((st = NSFNoteCreate(db_, doc.out())) != NOERROR) {
      LogLine(1, "BuildUser_AddUser-Create Doc FAILED.", 0, st);
      return true;
    }
    return UpdateDocument(doc.get(), user);
  }
  for (NOTEID id : ids) {
    UniqueNote doc;
    if ((st = NSFNoteOpen(db_, id, 0, doc.out())) != NOERROR) {
      LogLine(1, "BuildUser_AddUser-Open Doc FAILED.", 0, st);
      continue;
    }
    if (!UpdateDocument(doc.get(), user)) return false;
  }
  return true;
}

bool UserViewBuilder::UpdateDocument(NOTEHANDLE doc, const icu::UnicodeString& user) {
  const icu::UnicodeString stored = ReadItemUnicode(doc, "MAIL_SIG_CONFIGNAME", kItemTextBytes);
  (void)NSFItemDelete(doc, "MAIL_SIG_CONFIGNAME");  // absent on a new document
  // Fixed names and bounded texts on a note we hold: setting them cannot fail.
  (void)NSFItemSetText(doc, "Form", "UserCheckLog");
  (void)NSFItemSetText(doc, "From", UnicodeToLmbcs(user));

  // The user's own context: results of one user never answer another's commands.
  TemplateContext context;
  context.ldap = &ldap_;
  ConfigCollection collection;
  collection.senderName = user;
  collection.templateContext = &context;
  GETCONFIGURATIONDOCUMENTS(db_, &collection, doc);
  // The selection treats the document as a message; whatever it made of it, it stays this
  // user's document.
  (void)NSFItemSetText(doc, "Form", "UserCheckLog");
  (void)NSFItemSetText(doc, "From", UnicodeToLmbcs(user));
  const bool found = collection.count() > 0;
  const icu::UnicodeString now =
      found ? ReadItemUnicode(doc, "MAIL_SIG_CONFIGNAME", kItemTextBytes) : icu::UnicodeString();

  bool changed = false;
  bool ok = true;
  if (restrict_ && !found) {
    LogLine(0, "BuildUser_AddUser-Restrict set and 0 config", 0, 0);
    // Results stored while the user had a configuration are not kept either.
    changed = DeleteOtherLookups(doc, false);
  } else {
    ok = StoreLookups(doc, &context, &changed);
    if (DeleteOtherLookups(doc, true)) changed = true;
  }
  if (found) {
    LogLine(0, "BuildUser_AddUser-foubnd config", 0, 0);
    if (now != stored) {
      LogLine(0, "BuildUser_AddUser-config changed", 0, 0);
      changed = true;
    }
  } else {
    LogLine(0, "BuildUser_AddUser-0 config docs", 0, 0);
    if (!stored.isEmpty()) {
      LogLine(0, "BuildUser_AddUser-change - setting to zero", 0, 0);
      changed = true;
    }
  }
  (void)NSFItemSetText(doc, "MAIL_SIG_CONFIGNAME", UnicodeToLmbcs(now));
  RELEASECONFIGURATIONDOCUMENTS(&collection);
  // A user whose lookups met a failed LDAP server keeps the document of the last build.
  if (!ok || !changed) return ok;
  LogLine(0, "BuildUser_AddUser-Update", 0, 0);
  TIMEDATE t;
  OSCurrentTIMEDATE(&t);
  (void)NSFItemSetTime(doc, "TimeStamp", t);
  if (STATUS st = NSFNoteUpdate(doc, 0)) LogLine(1, "BuildUser_AddUser-Update FAILED.", 0, st);
  return true;
}

// Expands each cacheable command for the user and writes the results that differ from the stored
// ones. False when an LDAP configuration or server failed meanwhile.
bool UserViewBuilder::StoreLookups(NOTEHANDLE doc, TemplateContext* context, bool* changed) {
  SignatureCache* cache = CurrentCache();
  for (const icu::UnicodeString& key : keys_) {
    icu::UnicodeString text = CommandText(key);
    const std::u16string u16(text.getBuffer(), static_cast<size_t>(text.length()));
    // Only a text that runs as this user-defined command is stored: a key that spells a command of
    // the table, or that the view no longer finds, would store something else.
    icu::UnicodeString command;
    if (parser::GETCOMMAND(parser::TemplateText<char16_t>(u16)) != parser::kCmdUserDefined ||
        (cache != nullptr
             ? cache->userCommands().Find(text, &command)
             : parser::ReadUserCommand(text, &command)) != parser::CommandLookupResult::kFound) {
      continue;
    }
    parser::LiteralSpans data;
    parser::ExpandUnescaped(context, doc, text, parser::TextFormat::kFormula, context->ldap, &data);
    if (ldap_.failed()) {
      LogLine(1, "Build User View: stopped - an LDAP lookup failed for %s", 0, 0,
              Utf8(CommandText(key)).c_str());
      return false;
    }
    const std::string name = UnicodeToLmbcs(key);
    const std::string value = UnicodeToLmbcs(text);
    const std::string spans = EncodeSpans(data);
    const std::string item = std::string(kLookupPrefix) + name;
    const std::string data_item = std::string(kDataPrefix) + name;
    if (NSFItemGetTextString(doc, item) != value || NSFItemGetTextString(doc, data_item) != spans) {
      if (NSFItemSetText(doc, item, value) != NOERROR ||
          NSFItemSetText(doc, data_item, spans) != NOERROR) {
        LogLine(1, "BuildUser_AddUser-Failed to set item %s", 0, 0, LmbcsToUtf8(item).c_str());
        continue;
      }
      *changed = true;
    }
  }
  return true;
}

// Deletes the stored results of commands that are no longer cacheable (all of them unless
// `keep_current`). True when any was deleted.
bool UserViewBuilder::DeleteOtherLookups(NOTEHANDLE doc, bool keep_current) {
  std::vector<std::string> doomed;
  (void)NSFItemScan(doc, [&](const ItemInfo& info) {
    std::string_view rest;
    if (HasPrefix(info.name, kDataPrefix)) {
      rest = info.name.substr(kDataPrefix.size());
    } else if (HasPrefix(info.name, kLookupPrefix)) {
      rest = info.name.substr(kLookupPrefix.size());
    } else {
      return NOERROR;
    }
    const icu::UnicodeString key = LmbcsToUnicode(rest);
    const bool current =
        keep_current && std::any_of(keys_.begin(), keys_.end(), [&](const icu::UnicodeString& k) {
          return k.caseCompare(key, U_FOLD_CASE_DEFAULT) == 0;
        });
    if (!current) doomed.emplace_back(info.name);
    return NOERROR;
  });
  for (const std::string& name : doomed) {
    if (NSFItemDelete(doc, name) != NOERROR) {
      LogLine(0, "BuildUser_DeleteAllFields-NExt Item Not Found error.", 0, 0);
    }
  }
  return !doomed.empty();
}

bool UserViewBuilder::DoAll() {
  UniqueDb names;
  if (STATUS st = NSFDbOpen(DirectoryPath(), names.out())) {
    LogLine(1, "BuildUser_DoAll-Failed to open the directory", 0, st);
    return false;
  }
  ViewReader people;
  std::vector<NOTEID> ids;
  STATUS st = people.Find(names.get(), "($Users)");
  if (st == NOERROR) st = people.Open();
  if (st == NOERROR) st = people.ReadAllBatches(&ids);
  if (st != NOERROR) {
    LogLine(1, "BuildUser_DoAll-Failed to read the directory's ($Users) view", 0, st);
    return false;
  }
  // ($Users) lists a person once for each name: each person once, in view order.
  std::vector<NOTEID> unique;
  std::set<NOTEID> seen;
  for (NOTEID id : ids) {
    if (seen.insert(id).second) unique.push_back(id);
  }
  if (unique.empty()) {
    LogLine(1, "BuildUser_DoAll-This is odd there are No People?", 0, 0);
    return true;
  }
  const size_t total = unique.size();
  LogLine(1, "Build User View: Processing %d ", 0, 0, static_cast<int>(total));
  int last_percent = -1;
  for (size_t i = 0; i < total; ++i) {
    UniqueNote person;
    if (NSFNoteOpen(names.get(), unique[i], 0, person.out()) == NOERROR) {
      const icu::UnicodeString user =
          ReadItemUnicode(person.get(), "FullName", kFullNameBuffer - 1);
      person.reset();
      if (!ProcessUser(user)) return false;
    }
    const size_t done = i + 1;
    const int percent = static_cast<int>(done * 100 / total);
    if (percent != last_percent) {
      last_percent = percent;
      LogLine(1, "Build User View: Processed %d out of %d (%d%%)", 0, 0, static_cast<int>(done),
              static_cast<int>(total), percent);
    }
    if (done < total && QuitRequested(done, total)) return false;
  }
  LogLine(1, "Build User View: Completed Processing of %d ", 0, 0, static_cast<int>(total));
  return true;
}

bool UserViewBuilder::DoSelection(const std::string& lmbcs_name, int depth) {
  const std::string spaces[] = {"($Users)", "($VIMGroups)", "($Servers)"};
  const std::string names[] = {lmbcs_name};
  const std::string items[] = {"Form", "FullName", "Members"};
  NAMES_LOOKUP lookup;
  if (STATUS st = NAMELookup2("", NAME_LOOKUP_TEXTONLY, spaces, names, items, &lookup)) {
    LogLine(1, "BuildUser_DoSelection-NAMELOOKUP FAILED on '%s'", 0, st,
            LmbcsToUtf8(lmbcs_name).c_str());
    return true;
  }
  std::set<NOTEID> seen;
  for (const NameMatchSet& set : lookup.sets) {
    for (const NameMatch& match : set.matches) {
      if (!seen.insert(match.note_id).second) continue;
      const auto first = [&](size_t item) {
        return match.items[item].empty() ? std::string() : match.items[item].front();
      };
      const std::string form = first(0);
      if (form == "Person") {
        if (!ProcessUser(LmbcsToUnicode(first(1)))) return false;
        if (QuitRequested(processed_, processed_)) return false;
      } else if (form == "Group") {
        if (!ExpandGroup(lmbcs_name, match.note_id, match.items[2], depth)) return false;
      } else {
        LogLine(1, "Unsupported Type in group document %s.", 0, 0, LmbcsToUtf8(lmbcs_name).c_str());
      }
    }
  }
  if (seen.empty()) {
    LogLine(1, "BuildUser_DoSelection Lookup Failed on '%s' no documents found.", 0, 0,
            LmbcsToUtf8(lmbcs_name).c_str());
  }
  return true;
}

// Groups are told apart by their directory document, whichever of its names led to them.
bool UserViewBuilder::ExpandGroup(const std::string& lmbcs_name, NOTEID id,
                                  const std::vector<std::string>& members, int depth) {
  const std::string shown = LmbcsToUtf8(lmbcs_name);
  if (std::find(path_.begin(), path_.end(), id) != path_.end() || depth >= kMaxGroupDepth) {
    LogLine(1, "BuildUser_DoSelection possible recusion on '%s' exiting.", 0, 0, shown.c_str());
    return true;
  }
  // A group met again along another path (two groups that share a nested one) is done already.
  if (!groupsDone_.insert(id).second) return true;
  LogLine(1, "Processing Group:-%s", 0, 0, shown.c_str());
  if (members.empty() || (members.size() == 1 && members.front().empty())) {
    LogLine(1, "'%s' is an empty group", 0, 0, shown.c_str());
  }
  path_.push_back(id);
  for (const std::string& member : members) {
    if (member.empty()) continue;
    if (!DoSelection(member, depth + 1)) {
      path_.pop_back();
      return false;
    }
  }
  path_.pop_back();
  LogLine(1, "Finished Processing Group:-%s", 0, 0, shown.c_str());
  return true;
}

}  // namespace

bool ReadCacheableCommands(DBHANDLE db, bool log, std::vector<icu::UnicodeString>* keys) {
  keys->clear();
  ViewReader view;
  std::vector<NOTEID> ids;
  STATUS st = view.Find(db, "CommandLookup");
  if (st == NOERROR) st = view.Open();
  if (st == NOERROR) st = view.ReadAll(&ids);
  if (st != NOERROR) {
    LogLine(log ? 1 : 0, "User Lookup Cache - failed to read view CommandLookup", 0, st);
    return false;
  }
  if (log) LogLine(0, "User Lookup Cache - Found %d commands", 0, 0, static_cast<int>(ids.size()));
  for (NOTEID id : ids) {
    UniqueNote doc;
    if (NSFNoteOpen(db, id, 0, doc.out()) != NOERROR) {
      if (log) LogLine(0, "RUNLOOKUPCOMMAND-CommandDocFound-Open Doc FAILED.", 0, 0);
      continue;
    }
    const std::string exclude = ReadItemText(doc.get(), "ExcludeCacheUser", kSwitchBytes);
    if (std::atoi(exclude.c_str()) != 0) continue;
    icu::UnicodeString key = ReadItemUnicode(doc.get(), "Key", kCommandKeyBytes);
    if (key.isEmpty() || std::find(keys->begin(), keys->end(), key) != keys->end()) continue;
    keys->push_back(std::move(key));
  }
  if (log)
    LogLine(0, "User Lookup Cache - using %d commands", 0, 0, static_cast<int>(keys->size()));
  return true;
}

BYTE BuildUserViewInternal(const char* name, WORD mode) {
  UniqueDb db;
  if (STATUS st = OpenZozaDatabase(db.out())) {
    LogLine(1, "BuildUserView- failed to open zoza database", 0, st);
    return 0;
  }
  // The build runs the selection and the commands as a message would: with the signature cache.
  CacheForMessage hold(NULLHANDLE);
  std::vector<icu::UnicodeString> keys;
  if (!ReadCacheableCommands(db.get(), true, &keys)) return 0;
  if (keys.empty()) {
    LogLine(1, "BuildUser_LoopThroughNames - there are no lookups to process", 0, 0);
    return 1;
  }
  UserViewBuilder builder(db.get(), std::move(keys));
  bool ok = false;
  if (mode != 0) {
    const std::string lmbcs = name != nullptr ? name : "";
    LogLine(1, "User Lookup Cache - Performing  re-generation of User View Cache for %s", 0, 0,
            LmbcsToUtf8(lmbcs).c_str());
    ok = builder.DoSelection(lmbcs, 0);
  } else {
    LogLine(1, "User Lookup Cache - Performing full re-generation of User View Cache", 0, 0);
    ok = builder.DoAll();
  }
  return ok ? 1 : 0;
}

void PopulateLookupCache(DBHANDLE db, const icu::UnicodeString& senderName,
                         TemplateContext* context) {
  SignatureCache* cache = CurrentCache();
  if (cache == nullptr || context == nullptr || senderName.isEmpty()) return;
  const std::vector<icu::UnicodeString>& keys = cache->cacheableCommands(db);
  if (keys.empty()) return;  // nothing can be answered: the view is not read
  ViewReader view;
  if (STATUS st = view.Find(db, "UserCheckLog")) {
    LogLine(0, "PopulateLookupCache-Lookup View Opened FAILED", 0, st);
    return;
  }
  if (STATUS st = view.Open()) {
    LogLine(0, "PopulateLookupCache-Lookup View Collection Opened FAILED.", 0, st);
    return;
  }
  const std::string sender = Utf8(senderName);
  std::vector<NOTEID> ids;
  if (view.ReadKey(UnicodeToLmbcs(senderName), &ids) != NOERROR || ids.empty()) {
    LogLine(0, "PopulateLookupCache-Failed to find user in cache:-%s", 0, 0, sender.c_str());
    return;
  }
  LogLine(0, "PopulateLookupCache-Found user in cache:-%s", 0, 0, sender.c_str());
  UniqueNote doc;
  if (STATUS st = NSFNoteOpen(db, ids.front(), 0, doc.out())) {
    LogLine(0, "PopulateLookupCache-failed to open user document %s", 0, st, sender.c_str());
    return;
  }
  (void)NSFItemScan(doc.get(), [&](const ItemInfo& info) {
    if (info.type != TYPE_TEXT || !HasPrefix(info.name, kLookupPrefix)) return NOERROR;
    const std::string_view rest = info.name.substr(kLookupPrefix.size());
    const icu::UnicodeString key = LmbcsToUnicode(rest);
    // Exactly a command that is cacheable now: an excluded or deleted one runs as usual.
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) return NOERROR;
    const auto data = info.data();
    parser::CachedResult result;
    result.text =
        LmbcsToUnicode(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    result.data =
        DecodeSpans(NSFItemGetTextString(doc.get(), std::string(kDataPrefix) + std::string(rest)),
                    static_cast<size_t>(result.text.length()));
    const icu::UnicodeString command = CommandText(key);
    parser::LookupKey lookup_key;
    lookup_key.command.assign(command.getBuffer(), static_cast<size_t>(command.length()));
    context->lookups.AddToCache(lookup_key, result);
    return NOERROR;
  });
}

}  // namespace zodi
