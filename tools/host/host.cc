/*
 * Resolves extension library names to files, loads the libraries named by EXTMGR_ADDINS, and
 * reaches their exports by name. Load splits the list and calls LoadLibrary for each name;
 * LoadLibrary resolves the path, opens the library, requires MainEntryPoint and, for a server
 * task, calls it. libraries_ and paths_ grow together in load order. Each command wrapper looks up
 * its export through Find, which asks the libraries in that order, and Terminate ends the platform
 * before unloading them.
 */
#include "tools/host/host.h"

#include <system_error>

#include "platform/base/ascii.h"
#include "platform/base/context.h"
#include "platform/base/settings.h"
#include "platform/base/status.h"

namespace zhost {
using namespace platform;

namespace {

std::filesystem::path RunningBinaryDir() {
  std::error_code ec;
  // This is the procfs link to the running executable; when it cannot be read, only Z_LIB_DIR is
  // searched.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

}  // namespace

STATUS ResolveExtensionPath(std::string_view name, std::filesystem::path* out, std::string* error) {
  std::error_code ec;
  if (name.empty()) {
    SetError(error, "no extension library named");
    return ERR_LOAD_LIBRARY;
  }
  // A name holding "/" is taken as written: it is relative to the working folder unless absolute,
  // and it is neither searched for nor made canonical.
  if (name.find('/') != std::string_view::npos) {
    *out = std::filesystem::path(name);
    if (std::filesystem::exists(*out, ec)) return NOERROR;
    SetError(error, std::string(name) + ": no such file");
    return ERR_LOAD_LIBRARY;
  }
  std::vector<std::string> files = {std::string(name)};
  // "zodi" is tried as "zodi" and as "libzodi.so", while "zodi.so" is tried only as written.
  if (std::filesystem::path(name).extension().empty())
    files.push_back("lib" + std::string(name) + ".so");
  std::vector<std::filesystem::path> dirs;
  std::filesystem::path bin = RunningBinaryDir();
  if (!bin.empty()) {
    dirs.push_back(bin);
    dirs.push_back(bin / ".." / "lib");
  }
  dirs.emplace_back(Z_LIB_DIR);
  std::string looked;
  for (const auto& dir : dirs) {
    for (const auto& file : files) {
      std::filesystem::path candidate = dir / file;
      // A file that cannot be checked counts as missing; the first hit wins, and each folder tries
      // both file names before the next folder is tried.
      if (std::filesystem::is_regular_file(candidate, ec)) {
        *out = std::filesystem::weakly_canonical(candidate, ec);
        return NOERROR;
      }
      looked += (looked.empty() ? "" : ", ") + candidate.string();
    }
  }
  SetError(error, std::string(name) + ": not found (looked in " + looked + ")");
  return ERR_LOAD_LIBRARY;
}

ExtensionHost::~ExtensionHost() {
  // Unloading without the termination notification would leave the extension attached; a host
  // that forgot Terminate still must not leave hooks pointing into unmapped code.
  libraries_.clear();
}

STATUS ExtensionHost::Load(std::string* error, Mode mode) {
  std::string list = GetEnvironmentValue("EXTMGR_ADDINS").value_or(std::string());
  if (TrimBlanks(list).empty()) {
    SetError(error, "notes.ini EXTMGR_ADDINS names no extension library");
    return ERR_LOAD_LIBRARY;
  }
  size_t start = 0;
  // Each comma-separated piece is trimmed and empty ones are skipped, so "a, ,b," loads a and then
  // b.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string name(TrimBlanks(std::string_view(list).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (!name.empty()) {
      // The first failure stops the list; libraries loaded before it stay loaded.
      if (STATUS st = LoadLibrary(name, error, mode)) return st;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return NOERROR;
}

STATUS ExtensionHost::LoadLibrary(std::string_view name, std::string* error, Mode mode) {
  std::filesystem::path path;
  if (STATUS st = ResolveExtensionPath(name, &path, error)) return st;
  auto library = std::make_unique<DynamicLibrary>();
  if (STATUS st = library->Open(path.string())) {
    SetError(error, library->error());
    return st;
  }
  void* entry = nullptr;
  // MainEntryPoint is required in both modes, though only a server task calls it.
  if (STATUS st = library->FindSymbol("MainEntryPoint", &entry)) {
    SetError(error, library->error());
    return st;
  }
  // The library is kept before its entry point runs, so one whose entry point fails stays loaded.
  // entry_status_ keeps the last result other than NOERROR: if the first and third of three
  // libraries fail, the third's status is kept.
  libraries_.push_back(std::move(library));
  paths_.push_back(path);
  if (mode == Mode::kServerTask) {
    STATUS result = reinterpret_cast<zodi::MainEntryPointFn>(entry)();
    if (result != NOERROR) entry_status_ = result;
  }
  return NOERROR;
}

STATUS ExtensionHost::FindSymbol(std::string_view name, void** address, std::string* error) {
  *address = nullptr;
  std::string last = "no extension library is loaded";
  STATUS status = ERR_LOAD_SYMBOL;
  // Load order decides: the first library with the export wins, and on failure the status and text
  // are those of the last library asked.
  for (auto& library : libraries_) {
    STATUS st = library->FindSymbol(name, address);
    if (st == NOERROR) return NOERROR;
    last = library->error();
    status = st;
  }
  SetError(error, last);
  return status;
}

STATUS ExtensionHost::IsLoaded(int* result, std::string* error) {
  zodi::IsLoadedFn fn = nullptr;
  if (STATUS st = Find("IsLoaded", &fn, error)) return st;
  *result = fn();
  return NOERROR;
}

STATUS ExtensionHost::RefreshCacheNODB(BYTE bump, std::string* error) {
  zodi::RefreshCacheFn fn = nullptr;
  if (STATUS st = Find("RefreshCacheNODB", &fn, error)) return st;
  fn(bump);
  return NOERROR;
}

STATUS ExtensionHost::LoadIniDetails(std::string* error) {
  zodi::LoadIniDetailsFn fn = nullptr;
  if (STATUS st = Find("LoadIniDetails", &fn, error)) return st;
  fn();
  return NOERROR;
}

STATUS ExtensionHost::GetVersionString(std::string* version, std::string* error) {
  zodi::GetVersionStringFn fn = nullptr;
  if (STATUS st = Find("GetVersionString", &fn, error)) return st;
  // The buffer is zeroed, so a call that writes nothing gives "".
  char buf[256] = {};
  fn(buf, sizeof buf);
  *version = buf;
  return NOERROR;
}

STATUS ExtensionHost::Command(std::string_view export_name, std::string_view text, BYTE* result,
                              std::string* error) {
  zodi::CommandFn fn = nullptr;
  if (STATUS st = Find(export_name, &fn, error)) return st;
  if (text.size() > 0xFFFF) {  // the commands take a 16-bit length
    if (error != nullptr) *error = "the command text is longer than 65535 bytes";
    return ERR_INVALID_ARGUMENT;
  }
  // The view need not end in a NUL; the copy hands the extension a terminated string.
  std::string copy(text);
  *result = fn(copy.c_str(), static_cast<WORD>(copy.size()));
  return NOERROR;
}

void ExtensionHost::Terminate() {
  // The platform is ended while the libraries are still mapped, so the hooks can take the
  // termination notification before their code is unloaded.
  if (PlatformIsInitialized()) PlatformTerm();
  libraries_.clear();
  paths_.clear();
}

}  // namespace zhost
