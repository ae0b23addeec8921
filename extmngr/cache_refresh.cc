#include "extmngr/cache_refresh.h"

#include <atomic>
#include <mutex>
#include <new>

#include "extmngr/log.h"
#include "extmngr/settings.h"
#include "extmngr/shared_block.h"
#include "platform/os/sync.h"
#include "platform/storage/nsf.h"
#include "platform/time/timedate.h"

namespace zodi {
using namespace platform;

namespace {
std::atomic<SignatureCache*> g_cache{nullptr};
int32_t g_threadsInCache = 0;
}  // namespace

SignatureCache* CurrentCache() {
  return g_cache.load(std::memory_order_acquire);
}

int32_t ThreadsInCache() {
  return InterlockedRead(&g_threadsInCache);
}

bool RefreshCacheEmailCheck(NOTEHANDLE note) {
  if (!NSFItemIsPresent(note, "VXReloadCache")) return false;
  LogLine(0, "RefreshCacheEmailCheck-Refresh Detected", 0, 0);
  return true;
}

namespace {

// Counts the calling thread in: true once it is counted (then only LeaveCacheForMessage undoes
// it). With the count taken, nothing here throws: a failure of the reload is logged.
bool EnterCacheForMessage(NOTEHANDLE note) {
  std::lock_guard lock(RefreshLock());
  int32_t n = InterlockedIncrement(&g_threadsInCache);
  try {
    bool reload = RefreshCacheEmailCheck(note);
    if (n != 1) {
      if (reload) {
        LogLine(1, "Unable to refresh the cache as Threads are accessing it-please try again-%d", 0,
                0, static_cast<int>(n));
      }
      return true;
    }
    if (reload) RefreshCacheInternal(1);
    RefreshCacheInternal(0);
  } catch (...) {
    ZODI_LOG_INTERNAL_ERROR("EnterCacheForMessage");
  }
  return true;
}

void LeaveCacheForMessage() {
  InterlockedDecrement(&g_threadsInCache);
}

}  // namespace

CacheForMessage::CacheForMessage(NOTEHANDLE note) {
  counted_ = EnterCacheForMessage(note);
}

CacheForMessage::~CacheForMessage() {
  if (counted_) LeaveCacheForMessage();
}

void CacheForMessage::Reenter(NOTEHANDLE note) {
  if (counted_) LeaveCacheForMessage();
  counted_ = false;
  counted_ = EnterCacheForMessage(note);
}

void DestroyCurrentCache() {
  delete g_cache.exchange(nullptr, std::memory_order_acq_rel);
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
    uint16_t shared = InterlockedRead(&block->cacheNumber);
    SignatureCache* current = CurrentCache();
    bool rebuild = current != nullptr;
    if (current != nullptr) {
      // The shared number wraps at 65535, so "stale" means "different": a cache built at 65535
      // must still be rebuilt when the number moves on to 0.
      if (current->GetCacheNumner() == shared) return;
      DestroyCurrentCache();
      LogLine(0, "RefreshCache-Cache Deleted", 0, 0);
    }
    GetServerConfiguration();
    SignatureCache* fresh = nullptr;
    try {
      fresh = new SignatureCache();
    } catch (...) {
      fresh = nullptr;
    }
    if (fresh == nullptr) {
      LogLine(1,
              rebuild ? "RefreshCache:Failed to allocate memory for SignatureCache(2)"
                      : "RefreshCache:Failed to allocate memory for SignatureCache",
              0, 0);
      return;
    }
    // Announce and stamp the number read before the build: a request that arrives during the
    // build leaves the cache stale, so it is not lost.
    fresh->SetCacheNumner(shared);
    g_cache.store(fresh, std::memory_order_release);
    LogLine(1, "RefreshCache-Cache Loaded:ID=%d", 0, 0, static_cast<int>(shared));
    UpdateServerDocCRC();
    fresh->setLoadTime(CurrentTimeDate());
  } catch (...) {
    ZODI_LOG_INTERNAL_ERROR("RefreshCache");
  }
}

bool IsConfigChanged(DBHANDLE /*db*/) {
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
  // The UpdatedConfig view (a change newer than the cache) is consulted once change detection
  // exists; until then only the refresh period, the cache number and VXReloadCache reload.
  return false;
}

void UpdateServerDocCRC() {
  // The check numbers on the ServerLog document are written here once checksums exist.
}

}  // namespace zodi
