// When the process's signature cache is rebuilt, and how a rebuild meets the messages in flight.
//
// A rebuild is due when the shared cache number moved on (any process may ask all of them to
// rebuild), when a message carries VXReloadCache (at most once per kReloadItemSpacingSeconds in a
// process, so that a stream of such messages cannot keep every process rebuilding), when this
// process's refresh period has passed, or when the configuration database shows a change newer
// than the newest one the cache was built from. The last two rebuild only this process: every
// process sees a database change for itself, and one process's period is its own affair.
//
// Generations: the cache is built beside the current one and then made current; a message keeps
// the generation it entered with (CacheForMessage holds it), and an old generation is freed when
// its last message leaves it. No thread ever waits for the others to leave. One thread builds at
// a time; while it builds, the other threads go on with the current generation (they wait only
// when there is none yet). A build that fails keeps the current generation.
//
// Thread-safety: every function may be called from any thread. Lifetimes: the current generation
// lives until it is replaced and its last message has left it, or until the process's detach
// (DestroyCurrentCache).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "extmngr/signature_cache.h"
#include "platform/base/types.h"

namespace zodi {

// VXReloadCache is honoured once in this many seconds per process; the messages between are
// handled with the cache as it is.
inline constexpr int kReloadItemSpacingSeconds = 10;

// The generation the calling thread's message entered with (CacheForMessage), else the current
// one; null when none could be built. Valid while the caller's CacheForMessage lives (without one,
// only until the next rebuild).
SignatureCache* CurrentCache();

// A thread's hold on one generation of the signature cache for one message (or one command). The
// constructor honours VXReloadCache, rebuilds a missing or stale cache and takes the current
// generation; the destructor lets go of it on every path, exceptions included.
class CacheForMessage {
 public:
  explicit CacheForMessage(platform::NOTEHANDLE note);
  ~CacheForMessage();
  CacheForMessage(const CacheForMessage&) = delete;
  CacheForMessage& operator=(const CacheForMessage&) = delete;

  // Lets go of the held generation and takes the current one again, rebuilding it first when it is
  // stale (a change of the configuration seen meanwhile). The message's reload item is not
  // honoured a second time.
  void Reenter();

  const std::shared_ptr<SignatureCache>& generation() const { return generation_; }

 private:
  void Enter();

  std::shared_ptr<SignatureCache> generation_;
  SignatureCache* outer_ = nullptr;  // the thread's held generation before this one (nesting)
};

// bump != 0: ask every process to rebuild (the shared number moves on). 0: rebuild this process's
// cache when it is missing or stale.
void RefreshCacheInternal(uint8_t bump);
// Marks the generation the calling thread holds (else the current one) stale, in this process
// only: the next message rebuilds it, unless it has been replaced meanwhile.
void RequestLocalRebuild();

// True when the message carries VXReloadCache.
bool RefreshCacheEmailCheck(platform::NOTEHANDLE note);
// True when this process's cache should be rebuilt: its refresh period has passed, or view
// UpdatedConfig shows a change newer than the newest one the cache was built from. A server
// document whose settings are as they were at the build only got new check numbers (written by
// some server after its build): that is no change, or every server's build would make all the
// others rebuild.
bool IsConfigChanged(platform::DBHANDLE db);
// The same for a message that took `stamp` of the configuration database's contents
// (KeptDatabase): when the view was last found to hold no change for the current generation under
// that very stamp, nothing was written since and the view is not read again. 0 reads it.
bool IsConfigChanged(platform::DBHANDLE db, uint64_t stamp);

// The newest configuration change (first column of the first entry of view UpdatedConfig) and,
// when `ids` is given, the documents changed at that time. False (logged) when the view cannot be
// read, is empty or does not begin with a time.
bool NewestConfigChange(platform::DBHANDLE db, platform::TIMEDATE* out,
                        std::vector<platform::NOTEID>* ids = nullptr);

// Lets go of the current generation (process detach); messages still holding it keep it alive.
void DestroyCurrentCache();

}  // namespace zodi
