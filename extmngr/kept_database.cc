#include "extmngr/kept_database.h"

#include <atomic>
#include <utility>

#include "extmngr/settings.h"
#include "platform/base/context.h"
#include "platform/names/directory.h"
#include "platform/os/library.h"

namespace zodi {
using namespace platform;

namespace {

// Handles kept idle per database: as many as threads commonly handle messages at once; more
// are closed when their messages let go.
constexpr size_t kIdleHandles = 16;

// Opens of the version handle that one check makes while other threads close it.
constexpr int kOpenAttempts = 3;

std::atomic<uint64_t> g_lastStamp{0};

uint64_t NextStamp() {
  return g_lastStamp.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

KeptDatabase::Use::~Use() {
  if (owner_ != nullptr && db_) owner_->GiveBack(std::move(db_), opening_);
}

KeptDatabase::KeptDatabase(std::string (*path)()) : path_(path) {}

KeptDatabase::~KeptDatabase() = default;

STATUS KeptDatabase::Stamp(uint64_t* stamp) {
  return Check(nullptr, nullptr, stamp);
}

STATUS KeptDatabase::Take(Use* use) {
  UniqueDb reuse;
  uint64_t opening = 0;
  uint64_t stamp = 0;
  std::string path;
  if (STATUS st = Check(&reuse, &opening, &stamp, &path)) return st;
  if (!reuse) {
    // Outside the lock: opening raises the database-open notification.
    if (STATUS st = NSFDbOpen(path, reuse.out())) return st;
  }
  use->owner_ = this;
  use->db_ = std::move(reuse);
  use->opening_ = opening;
  use->stamp_ = stamp;
  return NOERROR;
}

STATUS KeptDatabase::Check(UniqueDb* idle, uint64_t* opening, uint64_t* stamp,
                           std::string* opened_path) {
  std::string path = path_();
  // Tests, and a host that re-targets the process, start the platform on another data directory:
  // the same path is then another file.
  std::string where = path + '\n' + DataDirectory().string();
  std::unique_lock lock(lock_);
  if (where != where_) {
    CloseLocked();
    where_ = std::move(where);
  }
  // Opened outside the lock: opening raises the database-open notification, whose handlers must
  // not wait for it. A Close meanwhile (a rebuild, the process detaching) makes the handle one of
  // the closed opening: it is opened again, a few times at most.
  for (int attempt = 0; !versions_; ++attempt) {
    if (attempt == kOpenAttempts) return ERR_DB_BUSY;
    const uint64_t before = opening_;
    lock.unlock();
    UniqueDb opened;
    if (STATUS st = NSFDbOpen(path, opened.out())) return st;
    lock.lock();
    if (opening_ == before && !versions_) {
      versions_ = std::move(opened);
      stamp_ = 0;
    }
  }
  uint64_t version = 0;
  if (STATUS st = NSFDbDataVersion(versions_.get(), &version)) {
    CloseLocked();
    return st;
  }
  if (stamp_ == 0 || version != version_) {
    version_ = version;
    stamp_ = NextStamp();
  }
  *stamp = stamp_;
  if (idle != nullptr) {
    *opening = opening_;
    *opened_path = std::move(path);
    if (!idle_.empty()) {
      *idle = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  return NOERROR;
}

void KeptDatabase::GiveBack(UniqueDb db, uint64_t opening) {
  std::lock_guard lock(lock_);
  if (opening == opening_ && idle_.size() < kIdleHandles) idle_.push_back(std::move(db));
  // otherwise `db` closes here
}

void KeptDatabase::Close() {
  std::lock_guard lock(lock_);
  CloseLocked();
}

void KeptDatabase::CloseLocked() {
  ++opening_;
  idle_.clear();
  versions_.reset();
  stamp_ = 0;
}

// Made once and never destroyed: messages may still run while the library's statics go.
KeptDatabase& KeptConfigurationDatabase() {
  static KeptDatabase* kept = MakeForProcessLifetime<KeptDatabase>(&ZozaDatabasePath);
  return *kept;
}

KeptDatabase& KeptDirectory() {
  static KeptDatabase* kept = MakeForProcessLifetime<KeptDatabase>(&DirectoryPath);
  return *kept;
}

void CloseKeptDatabases() {
  KeptConfigurationDatabase().Close();
  KeptDirectory().Close();
}

}  // namespace zodi
