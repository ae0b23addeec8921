/*
 * Holds one process-wide view provider and one directory provider behind a single mutex. Each
 * setter swaps its shared_ptr under the lock, and each getter copies it out under the same lock. A
 * caller that got a provider therefore keeps it alive after it is replaced or cleared.
 */
#include "platform/formula/formula_lookup.h"

#include <mutex>

namespace platform {
namespace {

// Both slots share one mutex; a null slot means nothing is registered.
struct Registry {
  std::mutex mu;
  std::shared_ptr<FormulaViewProvider> view;
  std::shared_ptr<FormulaDirectoryProvider> directory;
};

// Leaked on purpose: providers may be looked up from threads that outlive static destruction.
Registry& TheRegistry() {
  static Registry* r = new Registry();
  return *r;
}

}  // namespace

void SetFormulaViewProvider(std::shared_ptr<FormulaViewProvider> provider) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.view = std::move(provider);
}

void SetFormulaDirectoryProvider(std::shared_ptr<FormulaDirectoryProvider> provider) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.directory = std::move(provider);
}

std::shared_ptr<FormulaViewProvider> GetFormulaViewProvider() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.view;
}

std::shared_ptr<FormulaDirectoryProvider> GetFormulaDirectoryProvider() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.directory;
}

}  // namespace platform
