/*
 * Reads the server's name and domain from environment values through one helper, and keeps the
 * process-wide quit flag in an atomic that any thread or a signal handler may set and that pollers
 * read.
 */
#include "platform/addin/server.h"

#include <atomic>
#include <optional>

#include "platform/base/context.h"
#include "platform/base/settings.h"
#include "platform/base/status.h"

namespace platform {
namespace {

// Lock-free, so that a signal handler may store it.
std::atomic<bool> g_terminate{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Clears the output first, so every error leaves it empty; an absent value and an empty one both
// give `missing`.
STATUS ReadNonEmpty(const char* variable, STATUS missing, std::string* out) {
  out->clear();
  if (!PlatformIsInitialized()) return ERR_NOT_INITIALIZED;
  std::optional<std::string> v = GetEnvironmentValue(variable);
  if (!v || v->empty()) return missing;
  *out = std::move(*v);
  return NOERROR;
}

}  // namespace

STATUS AddInGetServerName(std::string* name) {
  return ReadNonEmpty("ServerName", ERR_NO_SERVER_NAME, name);
}

STATUS AddInGetServerDomain(std::string* domain) {
  return ReadNonEmpty("Domain", ERR_NO_DOMAIN, domain);
}

bool AddInShouldTerminate() {
  return g_terminate.load(std::memory_order_relaxed);
}

void AddInSetTerminate(bool terminate) {
  g_terminate.store(terminate, std::memory_order_relaxed);
}

}  // namespace platform
