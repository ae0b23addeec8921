// When the process's signature cache is rebuilt: the shared cache number moved on (any process may
// ask all of them to rebuild), the message carries VXReloadCache, or the refresh period has passed.
// A cache is destroyed and rebuilt only by a thread that finds itself alone in it.
//
// Thread-safety: the reload decision is serialised by the refresh lock; threads count themselves in
// and out of the cache with interlocked operations, and the current cache stays alive while any
// thread is counted in. Lifetimes: the current cache lives from its build to the next rebuild or to
// the process's detach (DestroyCurrentCache).
#pragma once

#include <cstdint>

#include "extmngr/signature_cache.h"
#include "platform/base/types.h"

namespace zodi {

// The current cache, or null when none could be built. Valid while the caller is counted in.
SignatureCache* CurrentCache();

// A thread's place in the signature cache for one message (or one command). The constructor
// counts the thread in (EnterCacheForMessage: with the refresh lock taken, a thread that finds
// itself alone rebuilds a missing or stale cache, or one the message asks to reload); the
// destructor counts it out (LeaveCacheForMessage) on every path, exceptions included, so that a
// failed message can never keep its process from reloading.
class CacheForMessage {
 public:
  explicit CacheForMessage(platform::NOTEHANDLE note);
  ~CacheForMessage();
  CacheForMessage(const CacheForMessage&) = delete;
  CacheForMessage& operator=(const CacheForMessage&) = delete;

  // Counts the thread out and in again, so that a reload asked for meanwhile (a change of the
  // configuration) happens now if this thread is alone.
  void Reenter(platform::NOTEHANDLE note);

 private:
  bool counted_ = false;
};
// Threads counted into the cache now.
int32_t ThreadsInCache();

// bump != 0: ask every process to rebuild (the shared number moves on). 0: rebuild this process's
// cache when it is missing or stale.
void RefreshCacheInternal(uint8_t bump);

bool RefreshCacheEmailCheck(platform::NOTEHANDLE note);
bool IsConfigChanged(platform::DBHANDLE db);
void UpdateServerDocCRC();

// Frees the current cache (process detach).
void DestroyCurrentCache();

}  // namespace zodi
