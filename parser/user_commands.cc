// User-defined commands: the table of one cache generation and the handler RUNLOOKUPCOMMAND.
//
// The log texts are the system's own, kept letter for letter ("CommandDocFound-Open Doc FAILED.").
#include "parser/user_commands.h"

#include <mutex>
#include <string>
#include <vector>

#include "extmngr/cache_refresh.h"
#include "extmngr/items.h"
#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "extmngr/settings.h"
#include "extmngr/view_reader.h"
#include "parser/commands.h"
#include "parser/lookup_text.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

namespace parser {
namespace {
using namespace platform;

std::u16string Key(const icu::UnicodeString& command) {
  return std::u16string(command.getBuffer(), static_cast<size_t>(command.length()));
}

}  // namespace

CommandLookupResult ReadUserCommand(const icu::UnicodeString& command, icu::UnicodeString* text) {
  UniqueDb db;
  if (STATUS st = zodi::OpenZozaDatabase(db.out())) {
    zodi::LogLine(1, "RUNLOOKUPCOMMAND-LookupDB Opened FAILED.", 0, st);
    return CommandLookupResult::kFailed;
  }
  zodi::ViewReader view;
  if (STATUS st = view.Find(db.get(), "CommandLookup")) {
    zodi::LogLine(1, "RUNLOOKUPCOMMAND-Lookup View Opened FAILED.", 0, st);
    return CommandLookupResult::kFailed;
  }
  if (STATUS st = view.Open()) {
    zodi::LogLine(1, "RUNLOOKUPCOMMAND-Lookup View Collection Opened FAILED.", 0, st);
    return CommandLookupResult::kFailed;
  }
  std::vector<NOTEID> ids;
  STATUS st = view.ReadKey(UnicodeToLmbcs(command), &ids);
  if (st == ERR_VIEW_KEY_NOT_FOUND) return CommandLookupResult::kNotFound;
  if (st != NOERROR) {
    zodi::LogLine(1, "RUNLOOKUPCOMMAND-Lookup View Read FAILED.", 0, st);
    return CommandLookupResult::kFailed;
  }
  bool read = false;
  for (NOTEID id : ids) {
    UniqueNote doc;
    if (STATUS open = NSFNoteOpen(db.get(), id, 0, doc.out())) {
      zodi::LogLine(1, "RUNLOOKUPCOMMAND-CommandDocFound-Open Doc FAILED.", 0, open);
      continue;
    }
    // Several documents with one key: the last one read is the command.
    char buf[zodi::kCommandTextBuffer];
    const WORD len = NSFItemGetText(doc.get(), "Command", buf, sizeof buf);
    *text = NulLinesToUnicode(std::string_view(buf, len));
    text->findAndReplace(u"\r\n", u" ");
    read = true;
  }
  return read ? CommandLookupResult::kFound : CommandLookupResult::kNotFound;
}

CommandLookupResult UserCommands::Find(const icu::UnicodeString& command,
                                       icu::UnicodeString* text) {
  const std::u16string key = Key(command);
  {
    std::shared_lock lock(mu_);
    auto it = texts_.find(key);
    if (it != texts_.end()) {
      if (!it->second.found) return CommandLookupResult::kNotFound;
      *text = it->second.text;
      return CommandLookupResult::kFound;
    }
  }
  Entry entry;
  const CommandLookupResult r = ReadUserCommand(command, &entry.text);
  if (r == CommandLookupResult::kFailed) return r;
  entry.found = r == CommandLookupResult::kFound;
  if (entry.found) *text = entry.text;
  std::unique_lock lock(mu_);
  if (texts_.size() < kMaxUserCommandTexts) texts_.emplace(key, std::move(entry));
  return r;
}

size_t UserCommands::size() const {
  std::shared_lock lock(mu_);
  return texts_.size();
}

bool RUNLOOKUPCOMMAND(const ScanContext& /*scan*/, const TemplateText<char16_t>& command,
                      CommandResult* result) {
  const icu::UnicodeString text(command.text.data(), static_cast<int32_t>(command.text.size()));
  // A command whose name is (partly) message data would let the message choose what runs.
  if (command.IsData(0, command.text.size())) {
    zodi::LogLine(0, "RUNLOOKUPCOMMAND-Command holds message data - not looked up", 0, 0);
    return false;
  }
  // The thread is counted into the signature cache for the whole message: the cache cannot go
  // while this command runs. Without one (a cache that could not be built), read the database.
  zodi::SignatureCache* cache = zodi::CurrentCache();
  const CommandLookupResult r = cache != nullptr ? cache->userCommands().Find(text, &result->text)
                                                 : ReadUserCommand(text, &result->text);
  if (r == CommandLookupResult::kNotFound) {
    zodi::LogLine(1, "RUNLOOKUPCOMMAND-Command '%s' NOT FOUND.", 0, 0, zodi::Utf8(text).c_str());
  }
  return r == CommandLookupResult::kFound;
}

}  // namespace parser
