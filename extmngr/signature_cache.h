// SignatureCache: what one process keeps of the configuration database between messages. In this
// version it holds the generation number, the load time, the two result caches (group
// membership and user configuration) and the user-defined command texts; the sub-signatures, link
// groups and mail modifiers join it with the signature cache proper.
//
// Thread-safety: the number and load time are set once by the thread that builds the cache, before
// it becomes current, and only read afterwards; the embedded caches guard themselves.
// Lifetimes: built and destroyed by the cache refresh (cache_refresh.h); never destroyed while a
// thread is counted into it.
#pragma once

#include <cstdint>

#include "extmngr/group_cache.h"
#include "extmngr/user_config_cache.h"
#include "parser/user_commands.h"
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
  // The user-defined command texts of this generation (they guard themselves).
  parser::UserCommands& userCommands() { return userCommands_; }

 private:
  GroupCache groupCache_;
  UserConfigurationCache userConfigurationCache_;
  parser::UserCommands userCommands_;
  uint32_t cacheNumber_ = 0;
  platform::TIMEDATE loadTime_;
};

}  // namespace zodi
