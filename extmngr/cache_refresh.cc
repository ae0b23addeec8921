#include "extmngr/cache_refresh.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extmngr/config_checksum.h"
#include "extmngr/kept_database.h"
#include "extmngr/log.h"
#include "extmngr/settings.h"
#include "extmngr/shared_block.h"
#include "extmngr/view_reader.h"
#include "platform/base/ascii.h"
#include "platform/ods/item_types.h"
#include "platform/ods/values.h"
#include "platform/os/library.h"
#include "platform/os/sync.h"
#include "platform/storage/nsf.h"
#include "platform/time/timedate.h"
#include "platform/view/nif.h"

namespace zodi {
using namespace platform;

namespace {

// The current generation and the build lock. Made once and never destroyed: static destructors run
// before the library's unload hook, which may still detach and so let go of the cache.
struct Generations {
  std::mutex currentLock;  // guards `current`; held only to copy or swap the pointer
  std::shared_ptr<SignatureCache> current;
  std::mutex buildLock;  // one build at a time
  // Changes up to `verifiedUpTo` were found to be no configuration change for generation
  // `verifiedFor`, so that the next messages need not open the server documents again.
  std::mutex verifiedLock;
  const SignatureCache* verifiedFor = nullptr;
  TIMEDATE verifiedUpTo;
  // The configuration database's stamp when that walk began (0: none): the same stamp since means
  // no write at all, so the walk would find the same.
  uint64_t verifiedStamp = 0;
};

Generations& Gen() {
  // Never freed, so that message threads still running at exit find it; the platform keeps it
  // reachable once this library is unloaded.
  static Generations* generations = platform::MakeForProcessLifetime<Generations>();
  return *generations;
}

// This process's own reason to rebuild (a database change or its refresh period): the generation
// found stale. A request against a generation that has since been replaced is void: the next
// message judges the new one afresh, so requests made while a build ran cause no second build.
std::atomic<const SignatureCache*> g_rebuildAskedFor{nullptr};
// When VXReloadCache was last honoured, in seconds of the steady clock.
constexpr int64_t kNever = std::numeric_limits<int64_t>::min();
std::atomic<int64_t> g_lastReloadItem{kNever};
// The generation the thread's message holds (CacheForMessage).
thread_local SignatureCache* t_held = nullptr;

std::shared_ptr<SignatureCache> Current() {
  std::lock_guard lock(Gen().currentLock);
  return Gen().current;
}

// The old generation is let go of outside the lock: when it was the last hold, its destructor
// runs (and logs) here.
void MakeCurrent(std::shared_ptr<SignatureCache> fresh) {
  std::shared_ptr<SignatureCache> old;
  {
    std::lock_guard lock(Gen().currentLock);
    old = std::exchange(Gen().current, std::move(fresh));
  }
  const SignatureCache* replaced = old.get();
  g_rebuildAskedFor.compare_exchange_strong(replaced, nullptr);
  std::lock_guard lock(Gen().verifiedLock);
  Gen().verifiedFor = nullptr;  // the address may come back with another generation
  Gen().verifiedStamp = 0;
}

// The shared number wraps at 65535, so "stale" means "different": a cache built at 65535 must
// still be rebuilt when the number moves on to 0.
bool IsStale(const SignatureCache* cache, uint16_t shared) {
  return cache == nullptr || cache->GetCacheNumner() != shared || g_rebuildAskedFor.load() == cache;
}

bool HonourReloadItem() {
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
  int64_t last = g_lastReloadItem.load();
  while (last == kNever || now - last >= kReloadItemSpacingSeconds) {
    if (g_lastReloadItem.compare_exchange_weak(last, now)) return true;
  }
  LogLine(0, "RefreshCacheEmailCheck-Refresh ignored: asked for again within %d seconds", 0, 0,
          kReloadItemSpacingSeconds);
  return false;
}

// The checksum of one server document's settings: every item but the check numbers servers
// write on it and the items the database keeps itself ("$" names, changed by every save).
double ServerSettingsSum(DBHANDLE db, NOTEID id, bool* opened) {
  UniqueNote note;
  *opened = NSFNoteOpen(db, id, 0, note.out()) == NOERROR;
  if (!*opened) return 0;
  double sum = 0;
  (void)NSFItemScan(note.get(), [&](const ItemInfo& item) {  // the callback never fails
    constexpr std::string_view kCheckNumbers = "CRCCheck";
    bool runtime = item.name.starts_with('$') ||
                   (item.name.size() >= kCheckNumbers.size() &&
                    AsciiEqualsNoCase(item.name.substr(0, kCheckNumbers.size()), kCheckNumbers));
    if (!runtime) {
      sum += CheckCrc32({reinterpret_cast<const BYTE*>(item.name.data()), item.name.size()});
      sum += CheckCrc32(item.value);
    }
    return NOERROR;
  });
  return sum;
}

SignatureCache::ServerSettings ReadServerSettings(DBHANDLE db) {
  SignatureCache::ServerSettings out;
  ViewReader reader;
  std::vector<NOTEID> ids;
  if (reader.Find(db, "ServerConfig") != NOERROR || reader.Open() != NOERROR ||
      reader.ReadAllBatches(&ids) != NOERROR)
    return out;  // every server document then counts as changed: one rebuild too many at worst
  for (NOTEID id : ids) {
    bool opened = false;
    double sum = ServerSettingsSum(db, id, &opened);
    if (opened) out[id] = sum;
  }
  return out;
}

// Text of a column value, the first of a list ("" when it is not text).
std::string ColumnText(const std::vector<BYTE>& column) {
  WORD type = 0;
  std::span<const BYTE> data;
  if (column.empty() || ItemValueSplit(column, &type, &data) != NOERROR) return {};
  if (type == TYPE_TEXT)
    return std::string(reinterpret_cast<const char*>(data.data()), data.size());
  std::vector<std::string_view> texts;
  if (type != TYPE_TEXT_LIST || ReadTextList(column, true, &texts) != NOERROR || texts.empty())
    return {};
  return std::string(texts[0]);
}

// A new generation numbered `shared`, or null (logged) when it could not be built. A rebuild
// needs the configuration database: without it the current generation is better than an empty
// one. A first build without it gives the empty generation, which lets mail pass unsigned.
std::shared_ptr<SignatureCache> Build(bool rebuild, uint16_t shared) {
  UniqueDb db;
  STATUS st = OpenZozaDatabase(db.out());
  if (st != NOERROR && rebuild) {
    LogLine(1, "RefreshCache-Configuration database not available - keeping the current cache", 0,
            st);
    return nullptr;
  }
  // Read before the build: a change made while it runs is newer than this, so the next message
  // sees it.
  TIMEDATE newest;
  std::vector<NOTEID> newest_ids;
  SignatureCache::ServerSettings servers;
  if (st == NOERROR) {
    (void)NewestConfigChange(db.get(), &newest, &newest_ids);  // logged; zero then
    servers = ReadServerSettings(db.get());
  }
  GetServerConfiguration(st == NOERROR ? db.get() : nullptr);
  std::shared_ptr<SignatureCache> fresh;
  try {
    fresh = st == NOERROR ? std::make_shared<SignatureCache>(db.get())
                          : std::make_shared<SignatureCache>();
  } catch (...) {
    LogLine(1,
            rebuild ? "RefreshCache:Failed to allocate memory for SignatureCache(2)"
                    : "RefreshCache:Failed to allocate memory for SignatureCache",
            0, 0);
    return nullptr;
  }
  fresh->SetCacheNumner(shared);
  fresh->setNewestChange(newest, std::move(newest_ids));
  fresh->setServerSettings(std::move(servers));
  fresh->setLoadTime(CurrentTimeDate());
  return fresh;
}

// Builds a new generation beside the current one when the current one is missing or stale. A
// thread that finds another one building goes on with the current generation; it waits only
// when there is none.
void RebuildIfStale(SharedBlock* block) {
  std::shared_ptr<SignatureCache> current = Current();
  if (!IsStale(current.get(), InterlockedRead(&block->cacheNumber))) return;
  std::unique_lock build(Gen().buildLock, std::defer_lock);
  if (current == nullptr) {
    build.lock();
  } else if (!build.try_lock()) {
    return;
  }
  current = Current();
  // The number read before the build stamps it: a request that arrives during the build leaves
  // the new generation stale, so it is not lost.
  uint16_t shared = InterlockedRead(&block->cacheNumber);
  if (!IsStale(current.get(), shared)) return;
  std::shared_ptr<SignatureCache> fresh = Build(current != nullptr, shared);
  if (fresh == nullptr) return;  // a request stays: the next message tries again
  if (current != nullptr) LogLine(0, "RefreshCache-Cache Deleted", 0, 0);
  current.reset();
  MakeCurrent(fresh);
  // The databases kept open between messages are opened again by the next message, under new
  // stamps: whatever was kept from them goes with the old generation, and a database file that
  // was replaced (restored from a copy) is read from the new file from the next rebuild on (the
  // refresh period, a console refresh).
  CloseKeptDatabases();
  LogLine(1, "RefreshCache-Cache Loaded:ID=%d", 0, 0, static_cast<int>(shared));
  UpdateServerDocCRC();
}

}  // namespace

SignatureCache* CurrentCache() {
  if (t_held != nullptr) return t_held;
  std::lock_guard lock(Gen().currentLock);
  return Gen().current.get();
}

bool RefreshCacheEmailCheck(NOTEHANDLE note) {
  if (!NSFItemIsPresent(note, "VXReloadCache")) return false;
  LogLine(0, "RefreshCacheEmailCheck-Refresh Detected", 0, 0);
  return true;
}

CacheForMessage::CacheForMessage(NOTEHANDLE note) : outer_(t_held) {
  try {
    if (RefreshCacheEmailCheck(note) && HonourReloadItem()) RefreshCacheInternal(1);
  } catch (...) {
    ZODI_LOG_INTERNAL_ERROR("EnterCacheForMessage");
  }
  Enter();
}

CacheForMessage::~CacheForMessage() {
  t_held = outer_;
}

void CacheForMessage::Reenter() {
  t_held = outer_;
  generation_.reset();
  Enter();
}

// With nothing held yet, nothing here throws: a failure of the rebuild is logged and the message
// goes on with what is current.
void CacheForMessage::Enter() {
  try {
    RefreshCacheInternal(0);
    generation_ = Current();
  } catch (...) {
    ZODI_LOG_INTERNAL_ERROR("EnterCacheForMessage");
  }
  t_held = generation_.get();
}

void RequestLocalRebuild() {
  g_rebuildAskedFor.store(CurrentCache());
}

void DestroyCurrentCache() {
  MakeCurrent(nullptr);
  g_rebuildAskedFor.store(nullptr);
  g_lastReloadItem.store(kNever);
}

void RefreshCacheInternal(uint8_t bump) {
  try {
    SharedBlock* block = Block();
    if (block == nullptr) return;
    if (bump != 0) {
      InterlockedIncrement(&block->cacheNumber);
      LogLine(0, "RefreshCache-Cache will be reloaded on next pass", 0, 0);
      return;
    }
    RebuildIfStale(block);
  } catch (...) {
    ZODI_LOG_INTERNAL_ERROR("RefreshCache");
  }
}

namespace {

// View UpdatedConfig, read one entry at a time from the newest change on; failures are logged.
class ChangeView {
 public:
  bool Open(DBHANDLE db) {
    NOTEID view = 0;
    if (STATUS st = NIFFindView(db, "UpdatedConfig", &view); st != NOERROR) {
      LogLine(1, "IsConfigChanged:Opened view FAILED.", 0, st);
      return false;
    }
    if (STATUS st = NIFOpenCollection(db, view, collection_.out()); st != NOERROR) {
      LogLine(1, "IsConfigChanged:Opened connection FAILED.", 0, st);
      return false;
    }
    return true;
  }
  // The next entry and its change time: kRead, kEnd after the last, kFailed.
  enum Result { kRead, kEnd, kFailed };
  Result Next(ViewEntry* entry, TIMEDATE* modified) {
    std::vector<ViewEntry> entries;
    WORD signal = 0;
    if (STATUS st = NIFReadEntries(collection_.get(), &position_, 1,
                                   READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES, &entries, &signal);
        st != NOERROR) {
      LogLine(1, "IsConfigChanged:NIFReadEntries Failed", 0, st);
      return kFailed;
    }
    bool first = std::exchange(first_, false);
    if (entries.empty()) {
      if (first) LogLine(1, "IsConfigChanged: There are no configuration documents", 0, 0);
      return kEnd;
    }
    *entry = std::move(entries[0]);
    WORD type = 0;
    std::span<const BYTE> data;
    if (entry->columns.empty() || ItemValueSplit(entry->columns[0], &type, &data) != NOERROR ||
        type != TYPE_TIME || ReadTimeDate(data, modified) != NOERROR) {
      LogLine(1, "IsConfigChanged:first item is not DATETIME.", 0, 0);
      return kFailed;
    }
    return kRead;
  }

 private:
  UniqueCollection collection_;
  COLLECTIONPOSITION position_;
  bool first_ = true;
};

}  // namespace

bool NewestConfigChange(DBHANDLE db, TIMEDATE* out, std::vector<NOTEID>* ids) {
  ChangeView changes;
  ViewEntry entry;
  if (!changes.Open(db) || changes.Next(&entry, out) != ChangeView::kRead) return false;
  if (ids == nullptr) return true;
  ids->assign(1, entry.note_id);
  TIMEDATE modified;
  while (changes.Next(&entry, &modified) == ChangeView::kRead &&
         TimeDateCompare(modified, *out) == 0)
    ids->push_back(entry.note_id);
  return true;
}

namespace {

// Walks view UpdatedConfig from the newest change down to the ones the cache has seen. `stamp`:
// of the database's contents before the walk (0: unknown).
bool DatabaseChangedSince(DBHANDLE db, const SignatureCache* cache, uint64_t stamp) {
  TIMEDATE seen = cache->newestChange();
  bool verified = false;  // every change up to `seen` (included) is known to be none
  {
    std::lock_guard lock(Gen().verifiedLock);
    if (Gen().verifiedFor == cache && TimeDateCompare(Gen().verifiedUpTo, seen) >= 0) {
      if (stamp != 0 && Gen().verifiedStamp == stamp) return false;
      seen = Gen().verifiedUpTo;
      verified = true;
    }
  }
  const std::vector<NOTEID>& known = cache->newestChangeIds();
  ChangeView changes;
  if (!changes.Open(db)) return false;
  TIMEDATE newest;
  for (bool first = true;; first = false) {
    ViewEntry entry;
    TIMEDATE modified;
    ChangeView::Result read = changes.Next(&entry, &modified);
    if (read == ChangeView::kFailed) return false;
    if (read == ChangeView::kEnd) break;
    if (first) newest = modified;
    int order = TimeDateCompare(modified, seen);
    if (order < 0 || (order == 0 && verified)) break;
    // Changed in the hundredth the build began in: a change unless the build saw it.
    if (order == 0 && std::find(known.begin(), known.end(), entry.note_id) != known.end()) continue;
    bool settings_kept = false;
    if (entry.columns.size() > 1 && ColumnText(entry.columns[1]) == "ServerConfig") {
      auto settings = cache->serverSettings().find(entry.note_id);
      bool opened = false;
      double sum = ServerSettingsSum(db, entry.note_id, &opened);
      settings_kept =
          opened && settings != cache->serverSettings().end() && settings->second == sum;
    }
    if (!settings_kept) {
      LogLine(1, "Changed detected in zoza database forcing cache refresh (DB/Cache)- %s", 0, 0,
              TimeDateToText(cache->loadTime()).c_str());
      return true;
    }
  }
  std::lock_guard lock(Gen().verifiedLock);
  // A walk under an older stamp than the one recorded found less than that one did.
  if (Gen().verifiedFor != cache || stamp >= Gen().verifiedStamp) {
    Gen().verifiedFor = cache;
    Gen().verifiedUpTo = newest;
    Gen().verifiedStamp = stamp;
  }
  return false;
}

}  // namespace

bool IsConfigChanged(DBHANDLE db) {
  return IsConfigChanged(db, 0);
}

bool IsConfigChanged(DBHANDLE db, uint64_t stamp) {
  SharedBlock* block = Block();
  SignatureCache* cache = CurrentCache();
  if (block == nullptr || cache == nullptr) return false;
  uint32_t interval = block->RefreshCacheInterval;
  if (interval != 0) {
    TIMEDATE limit = CurrentTimeDate();
    if (TimeDateAdjust(&limit, 0, 0, -static_cast<long>(interval), 0, 0, 0, 0) == NOERROR &&
        TimeDateCompare(limit, cache->loadTime()) > 0) {
      LogLine(1, "Regenerating zoza cache - refresh period is %d minutes", 0, 0,
              static_cast<int>(interval));
      return true;
    }
  }
  return DatabaseChangedSince(db, cache, stamp);
}

}  // namespace zodi
