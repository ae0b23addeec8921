// KeptDatabase: a database that the extension reads for every message (the configuration
// database, the directory), kept open from one message to the next, and a stamp of its contents
// that tells a message whether what earlier messages read from it still holds. Opening a
// database, and reading again what did not change, cost more than the rest of a message's
// lookups together.
//
// Each message takes one Use at its start: a handle for the message's reads (an idle kept one,
// else a new one; given back for the next message when the Use goes) and the stamp of the
// contents as of that moment. The stamp comes from one handle that only ever asks the database's
// data version (NSFDbDataVersion), so that every message compares against the same numbering;
// it is taken before the message reads anything, so a write that lands while the message runs
// gives the next message another stamp. Equal stamps mean nothing was committed to the database
// in between, by this process or any other.
//
// Stamps are numbers of this process, never reused: one taken from another database, another
// data directory or another opening of the same file never equals an earlier one, and each is
// larger than every stamp before it. 0 is no stamp ("unknown"): nothing is kept under it.
//
// Thread-safety: every function may be called from any thread at once; the version question is
// asked under a lock, the message's reads run on the message's own handle. Lifetimes: idle
// handles live until Close or until the path or the data directory changes; a handle in use
// lives until its Use goes (and is closed then, not kept, when Close came meanwhile).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/base/yielding_lock.h"
#include "platform/storage/nsf.h"

namespace zodi {

class KeptDatabase {
 public:
  // `path` gives the database's path as configured now (read for every message, so that a
  // changed setting takes effect).
  explicit KeptDatabase(std::string (*path)());
  ~KeptDatabase();
  KeptDatabase(const KeptDatabase&) = delete;
  KeptDatabase& operator=(const KeptDatabase&) = delete;

  class Use {
   public:
    Use() = default;
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    platform::DBHANDLE db() const { return db_.get(); }
    uint64_t stamp() const { return stamp_; }

   private:
    friend class KeptDatabase;
    KeptDatabase* owner_ = nullptr;
    platform::UniqueDb db_;
    uint64_t opening_ = 0;
    uint64_t stamp_ = 0;
  };

  // Fills an empty `use` with a handle and the stamp of the contents now. On failure (the
  // database cannot be opened, or its version cannot be read: every kept handle is closed then,
  // and the next message opens the database again) `use` stays empty and the status says why.
  [[nodiscard]] platform::STATUS Take(Use* use);

  // The stamp of the contents now, for a message that reads the database through other means
  // (the directory's name lookups open it themselves). Fails as Take does.
  [[nodiscard]] platform::STATUS Stamp(uint64_t* stamp);

  // Closes the idle handles; those in use are closed when their messages let go.
  void Close();

 private:
  // Opens the version handle when needed, and reads the stamp; with `idle`, also takes an idle
  // handle (if any) and tells the opening and the path to open a new one with.
  platform::STATUS Check(platform::UniqueDb* idle, uint64_t* opening, uint64_t* stamp,
                         std::string* opened_path = nullptr);
  void CloseLocked();
  void GiveBack(platform::UniqueDb db, uint64_t opening);

  std::string (*const path_)();
  platform::YieldingMutex lock_;  // taken by every message's signing, from every thread
  std::string where_;             // the path and the data directory the handles were opened in
  uint64_t opening_ = 0;          // moves on at every Close: older handles are not kept
  platform::UniqueDb versions_;   // asked for the data version only
  uint64_t version_ = 0;
  uint64_t stamp_ = 0;  // 0 until the version was read for this opening
  std::vector<platform::UniqueDb> idle_;
};

// The configuration database (notes.ini VXZozaDB) and the directory (the first of notes.ini
// NAMES), kept for the messages of this process.
KeptDatabase& KeptConfigurationDatabase();
KeptDatabase& KeptDirectory();

// Closes both (the process detaches, or the signature cache was rebuilt).
void CloseKeptDatabases();

}  // namespace zodi
