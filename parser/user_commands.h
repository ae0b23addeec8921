// UserCommands: the texts of the user-defined template commands, kept for one generation of the
// signature cache so that messages do not read the configuration database for them.
//
// A user-defined command is a document of the configuration database's view CommandLookup, keyed
// by the whole command text, tags included ("(!CompanyLine!)"), and its item `Command` is what
// the command expands to. The first message that meets a command text looks it up in the view
// (the view's own case-insensitive key compare) and the answer, found or not, is kept here for
// every later message of the generation. The signature cache holds one UserCommands
// (SignatureCache::userCommands()); a new generation starts empty, so a changed command is read
// again after the cache reloads. Only command texts written by the administrator reach it
// (RUNLOOKUPCOMMAND refuses any that holds message data), so what it keeps is bounded by the
// configuration; kMaxUserCommandTexts bounds it all the same.
//
// Thread-safety: shared by every thread of the process; lookups take a shared lock, and the
// configuration database is read outside of any lock. Lifetimes: those of its signature cache.
#pragma once

#include <cstddef>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include <unicode/unistr.h>

namespace parser {

// The most command texts one generation keeps; further ones are looked up every time.
inline constexpr size_t kMaxUserCommandTexts = 4096;

// The outcome of looking a command text up.
enum class CommandLookupResult { kFound, kNotFound, kFailed };

// Looks `command` (the whole command text) up in the configuration database: *text receives the
// `Command` text of the last matching document, its line breaks turned into blanks. kFailed (the
// failure logged) when the database or view cannot be read; kNotFound when no document has the
// key. Logs neither outcome of the key search.
CommandLookupResult ReadUserCommand(const icu::UnicodeString& command, icu::UnicodeString* text);

class UserCommands {
 public:
  UserCommands() = default;
  UserCommands(const UserCommands&) = delete;
  UserCommands& operator=(const UserCommands&) = delete;

  // ReadUserCommand, answered from what this generation has read when it can. Failures to read
  // the database are not kept: the next message tries again.
  CommandLookupResult Find(const icu::UnicodeString& command, icu::UnicodeString* text);

  size_t size() const;

 private:
  struct Entry {
    bool found = false;
    icu::UnicodeString text;
  };
  mutable std::shared_mutex mu_;
  std::unordered_map<std::u16string, Entry> texts_;  // by the command text as written
};

}  // namespace parser
