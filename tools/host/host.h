// ExtensionHost: what a server does with its extension libraries. It reads notes.ini
// EXTMGR_ADDINS (a comma-separated list of library names), resolves each name, loads the library,
// calls its MainEntryPoint once, lets callers reach the other exports by name, and at the end
// ends the platform (which raises the termination notification) and unloads the libraries.
//
// A name is resolved, in order: as a path when it holds "/"; else next to the running binary, in
// "../lib" beside it, and in the build's library folder; in each place both as written and as
// "lib<name>.so" when the name has no suffix.
//
// Thread-safety: one host belongs to the thread that loads and terminates it; the functions it
// hands out may be called from any thread the extension allows.
// Lifetimes: the libraries stay loaded until Terminate or destruction; function pointers found
// through the host are valid until then.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "extmngr/zodi_exports.h"
#include "platform/base/types.h"
#include "platform/os/library.h"

namespace zhost {

// The file a library name stands for. ERR_LOAD_LIBRARY (with *error saying where it looked) when
// no candidate exists.
platform::STATUS ResolveExtensionPath(std::string_view name, std::filesystem::path* out,
                                      std::string* error);

class ExtensionHost {
 public:
  ExtensionHost() = default;
  ~ExtensionHost();
  ExtensionHost(const ExtensionHost&) = delete;
  ExtensionHost& operator=(const ExtensionHost&) = delete;

  // How a process takes the library: a server task calls MainEntryPoint (task gate, hooks); a
  // console program only calls the commands, which attach for the length of each call.
  enum class Mode { kServerTask, kCommandsOnly };

  // Loads every library of EXTMGR_ADDINS and, for a server task, calls each MainEntryPoint.
  // Fails (with the loader's text in *error) when the variable is empty, a library cannot be
  // loaded or has no MainEntryPoint. The entry point's own result is in entry_status().
  platform::STATUS Load(std::string* error, Mode mode = Mode::kServerTask);
  // Loads one library by name or path (and calls its MainEntryPoint for a server task).
  platform::STATUS LoadLibrary(std::string_view name, std::string* error,
                               Mode mode = Mode::kServerTask);

  // The address of an export of the first library that has it, as `Fn` (a pointer type).
  template <class Fn>
  platform::STATUS Find(std::string_view name, Fn* fn, std::string* error) {
    void* address = nullptr;
    platform::STATUS st = FindSymbol(name, &address, error);
    *fn = reinterpret_cast<Fn>(address);
    return st;
  }

  platform::STATUS entry_status() const { return entry_status_; }
  const std::vector<std::filesystem::path>& loaded() const { return paths_; }

  // The commands of the extension with their C signatures. Each fails with the loader's STATUS
  // when the library lacks the export.
  platform::STATUS IsLoaded(int* result, std::string* error = nullptr);
  platform::STATUS RefreshCacheNODB(platform::BYTE bump, std::string* error = nullptr);
  platform::STATUS LoadIniDetails(std::string* error = nullptr);
  platform::STATUS GetVersionString(std::string* version, std::string* error = nullptr);
  platform::STATUS Command(std::string_view export_name, std::string_view text,
                           platform::BYTE* result, std::string* error = nullptr);

  // Ends the platform (raising the termination notification to the hooks) and unloads every
  // library. Safe to call more than once.
  void Terminate();

 private:
  platform::STATUS FindSymbol(std::string_view name, void** address, std::string* error);

  std::vector<std::unique_ptr<platform::DynamicLibrary>> libraries_;
  std::vector<std::filesystem::path> paths_;
  platform::STATUS entry_status_ = platform::NOERROR;
};

}  // namespace zhost
