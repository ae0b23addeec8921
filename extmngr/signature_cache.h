// SignatureCache: what one process keeps of the configuration database between messages. In this
// version it holds the generation number, the load time and the two result caches (group
// membership and user configuration); the sub-signatures, link groups and mail modifiers join it
// with the signature cache proper.
//
// Thread-safety: the number and load time are set once by the thread that builds the cache, before
// it becomes current, and only read afterwards; the embedded caches guard themselves.
// Lifetimes: built and destroyed by the cache refresh (cache_refresh.h); never destroyed while a
// thread is counted into it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "emailmime/reply_search.h"
#include "extmngr/group_cache.h"
#include "extmngr/image_cache.h"
#include "extmngr/user_config_cache.h"
#include "platform/base/types.h"

namespace zodi {

class SignatureCache {
 public:
  SignatureCache();
  ~SignatureCache();
  SignatureCache(const SignatureCache&) = delete;
  SignatureCache& operator=(const SignatureCache&) = delete;

  // "Numner": the historic spelling of these names and of their trace lines, kept on purpose.
  uint32_t GetCacheNumner() const;
  void SetCacheNumner(uint32_t number);
  const platform::TIMEDATE& loadTime() const { return loadTime_; }
  void setLoadTime(const platform::TIMEDATE& t) { loadTime_ = t; }

  GroupCache& groupCache() { return groupCache_; }
  UserConfigurationCache& userConfigurationCache() { return userConfigurationCache_; }
  ImageCache& imageCache() { return imageCache_; }
  // The reply and forward headers (ReadReplyMarkers), read from the configuration database `db`
  // by the first message that needs them and shared by every thread until the cache is rebuilt.
  const emailmime::ReplyMarkers& replyMarkers(platform::DBHANDLE db);

 private:
  GroupCache groupCache_;
  UserConfigurationCache userConfigurationCache_;
  ImageCache imageCache_;
  std::once_flag replyMarkersOnce_;
  std::unique_ptr<emailmime::ReplyMarkers> replyMarkers_;
  uint32_t cacheNumber_ = 0;
  platform::TIMEDATE loadTime_;
};

}  // namespace zodi
