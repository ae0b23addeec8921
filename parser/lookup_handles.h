// LookupHandles: the databases and view collections that the lookup commands of one message open,
// the configuration database that `!rule` and `!intext` read among them.
// Each is opened once per message and reused by every later command that names it (a signature
// with four `!dblookup`s on one view opens the database and the view once, for the HTML and the
// plain body alike), and all are closed when the message is done. A command run without a
// message (the filter formula, evaluated lookup fields) uses a LookupHandles of its own that
// lives for that one command.
//
// Only what opened is kept: a database or view that failed to open is tried again by the next
// command that names it, and its failure is logged each time.
//
// Thread-safety: none; it belongs to the thread handling its message (it lives in the message's
// TemplateContext). Lifetimes: collections are closed before the databases, when the object goes.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/storage/nsf.h"
#include "platform/view/nif.h"

namespace parser {

class LookupHandles {
 public:
  // The step of the lookup sequence that failed.
  enum class Stage { kDatabase, kView, kCollection, kKey };

  LookupHandles() = default;
  LookupHandles(const LookupHandles&) = delete;
  LookupHandles& operator=(const LookupHandles&) = delete;

  // The lookup sequence: open database `db_path` (LMBCS, relative to the server's data directory:
  // the platform refuses a path that leaves it), find view `view` by name or alias among views
  // and folders, open its collection, find `key` (LMBCS) exactly and case-insensitively in the
  // first sorted column, and read the note IDs of every matching entry in view order.
  // On success *db is the open database (owned here) and *ids the matches (never empty). On
  // failure the STATUS of the failed step and *failed which step it was; *ids is empty.
  platform::STATUS FindDocuments(std::string_view db_path, std::string_view view,
                                 std::string_view key, platform::DBHANDLE* db,
                                 std::vector<platform::NOTEID>* ids, Stage* failed);

  // The open database `db_path`, opened now if it is not open yet.
  platform::STATUS Database(std::string_view db_path, platform::DBHANDLE* db);

  // The signature configuration database (notes.ini VXZozaDB), opened now if it is not open yet.
  platform::STATUS ConfigurationDatabase(platform::DBHANDLE* db);
  // Makes `db` (the caller's, open for longer than this object lives) the configuration database
  // that ConfigurationDatabase answers with, so that the message's commands read through it.
  void UseConfigurationDatabase(platform::DBHANDLE db) { borrowedConfiguration_ = db; }

  size_t openDatabases() const { return databases_.size(); }
  size_t openCollections() const { return collections_.size(); }

 private:
  // Declared in this order so that the collections close first.
  std::map<std::string, platform::UniqueDb, std::less<>> databases_;
  platform::UniqueDb configuration_;
  platform::DBHANDLE borrowedConfiguration_ = platform::NULLHANDLE;
  std::map<std::pair<std::string, std::string>, platform::UniqueCollection> collections_;
};

}  // namespace parser
