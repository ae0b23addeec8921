#include "platform/os/library.h"

#include <dlfcn.h>

#include <mutex>
#include <utility>
#include <vector>

#include "platform/base/status.h"

namespace platform {
namespace {

// The loader's text for the last failure on this thread (it is kept per thread and cleared by
// reading it).
std::string TakeLoaderError(std::string_view fallback) {
  const char* e = ::dlerror();
  return e != nullptr ? std::string(e) : std::string(fallback);
}

}  // namespace

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept {
  *this = std::move(other);
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
    error_ = std::move(other.error_);
    other.path_.clear();
    other.error_.clear();
  }
  return *this;
}

STATUS DynamicLibrary::Open(std::string_view path) {
  if (is_open()) {
    error_ = "a library is already open: " + path_;
    return ERR_INVALID_ARGUMENT;
  }
  // dlopen(NULL) would hand back the main program, which is not what an empty name means.
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    error_ = "invalid library path";
    return ERR_INVALID_ARGUMENT;
  }
  std::string p(path);
  ::dlerror();
  void* h = ::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    error_ = TakeLoaderError(p + ": cannot load library");
    return ERR_LOAD_LIBRARY;
  }
  handle_ = h;
  path_ = std::move(p);
  error_.clear();
  return NOERROR;
}

STATUS DynamicLibrary::FindSymbol(std::string_view name, void** address) {
  *address = nullptr;
  if (!is_open()) {
    error_ = "no library is open";
    return ERR_INVALID_HANDLE;
  }
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    error_ = "invalid symbol name";
    return ERR_INVALID_ARGUMENT;
  }
  std::string n(name);
  ::dlerror();
  void* a = ::dlsym(handle_, n.c_str());
  // A symbol may legitimately have the value null; only the loader's error says it is missing.
  if (const char* e = ::dlerror()) {
    error_ = e;
    return ERR_LOAD_SYMBOL;
  }
  *address = a;
  error_.clear();
  return NOERROR;
}

void DynamicLibrary::Close() {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
  path_.clear();
}

void KeepForProcessLifetime(const void* object) {
  static std::mutex lock;
  static auto* kept = new std::vector<const void*>();  // never freed: it is the point
  std::lock_guard hold(lock);
  kept->push_back(object);
}

}  // namespace platform
