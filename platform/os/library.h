// Dynamic libraries: loading a shared object by path, finding its entry points, unloading it.
// The host loads the extension this way, as the server loads its extension libraries.
//
// A DynamicLibrary owns one dlopen handle (RTLD_NOW | RTLD_LOCAL: every reference is resolved at
// load time, so a library with a missing dependency fails to load instead of failing later, and
// its symbols do not leak into other libraries). Addresses found through it are valid until it is
// closed. On failure, error() holds the loader's own text (the dlerror message), which names the
// file or the symbol and says what was wrong.
//
// Thread-safety: one object is used by one thread at a time; different objects may be used at
// once (the error text is kept per object, not in the loader's per-thread slot).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/base/types.h"

namespace platform {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary() { Close(); }
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads the library at `path` (a name without "/" is searched for as the loader does).
  // Errors: ERR_INVALID_ARGUMENT (empty path, a NUL byte, already open), ERR_LOAD_LIBRARY (missing
  // file, not a shared object, unresolved dependency or symbol; see error()).
  [[nodiscard]] STATUS Open(std::string_view path);

  // The address of the exported symbol `name` (for C++ names, the mangled name).
  // Errors: ERR_INVALID_HANDLE (not open), ERR_INVALID_ARGUMENT (empty name, a NUL byte),
  // ERR_LOAD_SYMBOL (not exported; see error()). *address is null on failure.
  [[nodiscard]] STATUS FindSymbol(std::string_view name, void** address);

  // FindSymbol for a C function or variable, typed as the caller declares it (decltype of the
  // library's own declaration, so that the compiler checks every use made through it).
  template <typename T>
  STATUS FindTyped(std::string_view name, T** address) {
    void* found = nullptr;
    STATUS st = FindSymbol(name, &found);
    *address = reinterpret_cast<T*>(found);
    return st;
  }

  // Unloads the library (a no-op when not open). Addresses found through it become invalid.
  void Close();

  bool is_open() const { return handle_ != nullptr; }
  const std::string& path() const { return path_; }
  // The loader's text for the last failure of this object; empty after a success.
  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string path_;
  std::string error_;
};

// A system library that only some operations need, with the functions they call: loaded by the
// first of those operations rather than when the process starts, so that a process that never
// performs them does not pay for mapping, relocating and initialising it (and what it brings in).
//
// `Functions` is a struct of typed function pointers; `resolve(library, &functions)` fills it
// through FindTyped and returns the first failure. The library is never unloaded and the
// result never freed: callers keep it in a function-local static, which also makes the first
// call the only one that loads (others wait for it) and keeps the functions callable during exit.
template <typename Functions>
struct OnDemandLibrary {
  DynamicLibrary library;
  Functions functions;
  STATUS status = NOERROR;
  std::string error;  // the loader's text when status is not NOERROR
};

// Keeps `object`, allocated once and never freed, reachable from the platform, which is never
// unloaded. A module that is unloaded (the extension) takes its function-local statics with it;
// without this, the leak check at exit would count what they pointed to as lost.
void KeepForProcessLifetime(const void* object);

// A new T kept as above, for a function-local static that must outlive the module it is in:
// `static T* t = MakeForProcessLifetime<T>(args...);`.
template <typename T, typename... Args>
T* MakeForProcessLifetime(Args&&... args) {
  T* made = new T(std::forward<Args>(args)...);
  KeepForProcessLifetime(made);
  return made;
}

template <typename Functions, typename Resolve>
const OnDemandLibrary<Functions>* LoadOnDemandLibrary(const char* soname, Resolve resolve) {
  auto* out = MakeForProcessLifetime<OnDemandLibrary<Functions>>();
  out->status = out->library.Open(soname);
  if (out->status == NOERROR) out->status = resolve(out->library, &out->functions);
  if (out->status != NOERROR) out->error = out->library.error();
  return out;
}

// Z_ON_DEMAND_LIBRARY(Table, soname, LIST) declares the struct `Table`, one pointer per entry of
// the X-macro list LIST (each entry a function or variable of the library, typed from the
// library's own header), and defines `const OnDemandLibrary<Table>& Table##Library()`, which
// loads the library on its first call. An entry is looked up under its name after macro
// expansion, so names that the header renames (ICU appends its version: ucol_open is
// ucol_open_72) are found as the library exports them.
#define Z_ON_DEMAND_NAME(entry) Z_ON_DEMAND_TEXT(entry)
#define Z_ON_DEMAND_TEXT(entry) #entry
#define Z_ON_DEMAND_SLOT(entry) decltype(&::entry) entry = nullptr;
#define Z_ON_DEMAND_RESOLVE(entry) \
  if (st == ::platform::NOERROR) st = library.FindTyped(Z_ON_DEMAND_NAME(entry), &table->entry);
#define Z_ON_DEMAND_LIBRARY(Table, soname, LIST)                        \
  struct Table {                                                        \
    LIST(Z_ON_DEMAND_SLOT)                                              \
  };                                                                    \
  const ::platform::OnDemandLibrary<Table>& Table##Library() {          \
    static const auto* loaded = ::platform::LoadOnDemandLibrary<Table>( \
        soname, [](::platform::DynamicLibrary& library, Table* table) { \
          ::platform::STATUS st = ::platform::NOERROR;                  \
          LIST(Z_ON_DEMAND_RESOLVE)                                     \
          return st;                                                    \
        });                                                             \
    return *loaded;                                                     \
  }

}  // namespace platform
