#include "platform/base/context.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/status.h"

namespace platform {
namespace {

struct Fault {
  std::string point;
  std::string target;
  STATUS status;
  int count;
  bool out_of_memory = false;  // throw std::bad_alloc instead of returning the status
};

struct Context {
  std::shared_mutex mu;
  std::filesystem::path data_dir;
  std::vector<std::pair<TermPhase, void (*)()>> term_handlers;
  std::mutex fault_mu;
  std::vector<Fault> faults;
  std::atomic<bool> any_fault{false};
};

Context& Ctx() {
  static Context* ctx = new Context();  // never destroyed: hooks may run during exit
  return *ctx;
}

// The heap policy of a process that hosts mail: a message is decoded, converted and copied into
// buffers of several times its size, all freed when it is done. glibc hands the free top of the
// heap back to the kernel once it passes 128 KB, so every 50 KB message took its buffers again
// as fresh pages: about 40 page faults a message, a tenth of its time. The heap keeps up to
// 128 MB free for the next message, and only blocks over 32 MB (the text of a part of 16 MB or
// more, held as UTF-16) are mapped on their own and returned at once. A message takes about five
// times its size while it is signed: with 32 MB kept, a 10 MB message took its 50 MB again as
// fresh pages each time and cost twice as much a byte as a 5 MB one (10 MB signed 22-30% faster
// and 20 MB about 30% faster with 128 MB kept; 5 MB and below alike). The pools glibc gives
// other threads are at most 64 MB each, which such a pool then keeps. A process keeps that much
// more memory after its largest message; a mail server has it to spare.
void KeepHeapForTheNextMessage() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)mallopt(M_TRIM_THRESHOLD, 128 << 20);
  });
}

}  // namespace

STATUS PlatformInit(const std::filesystem::path& data_dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(data_dir, ec)) return ERR_DB_NOT_FOUND;
  std::filesystem::path abs =
      std::filesystem::weakly_canonical(std::filesystem::absolute(data_dir), ec);
  if (ec) return ERR_BAD_PATH;
  KeepHeapForTheNextMessage();
  std::unique_lock lock(Ctx().mu);
  Ctx().data_dir = abs;
  return NOERROR;
}

void PlatformTerm() {
  std::vector<std::pair<TermPhase, void (*)()>> handlers;
  {
    std::unique_lock lock(Ctx().mu);
    handlers = Ctx().term_handlers;
  }
  std::stable_sort(handlers.begin(), handlers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& h : handlers) h.second();
  std::unique_lock lock(Ctx().mu);
  Ctx().data_dir.clear();
}

bool PlatformIsInitialized() {
  std::shared_lock lock(Ctx().mu);
  return !Ctx().data_dir.empty();
}

std::filesystem::path DataDirectory() {
  std::shared_lock lock(Ctx().mu);
  return Ctx().data_dir;
}

void RegisterTermHandler(void (*handler)(), TermPhase phase) {
  std::unique_lock lock(Ctx().mu);
  for (const auto& h : Ctx().term_handlers) {
    if (h.second == handler) return;
  }
  Ctx().term_handlers.emplace_back(phase, handler);
}

STATUS ResolveDataPath(std::string_view relative, std::filesystem::path* out) {
  std::filesystem::path base = DataDirectory();
  if (base.empty()) return ERR_NOT_INITIALIZED;
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return ERR_BAD_PATH;
  if (relative.size() > 1024) return ERR_NAME_TOO_LONG;
  std::string norm(relative);
  std::replace(norm.begin(), norm.end(), '\\', '/');
  std::filesystem::path p(norm);
  if (!p.is_absolute()) p = base / p;
  p = p.lexically_normal();
  // Inside the data directory means: the normalised path starts with every component of base.
  auto b = base.begin();
  auto q = p.begin();
  for (; b != base.end(); ++b, ++q) {
    if (q == p.end() || *b != *q) return ERR_PATH_OUTSIDE_DATA;
  }
  if (q == p.end()) return ERR_BAD_PATH;  // the data directory itself is not a database
  if (!p.has_filename()) return ERR_BAD_PATH;
  *out = p;
  return NOERROR;
}

void InjectFault(std::string_view point, std::string_view target, STATUS status, int count) {
  std::lock_guard lock(Ctx().fault_mu);
  Ctx().faults.push_back({std::string(point), AsciiLower(target), status, count});
  Ctx().any_fault = true;
}

void InjectOutOfMemory(std::string_view point, std::string_view target, int count) {
  std::lock_guard lock(Ctx().fault_mu);
  Ctx().faults.push_back({std::string(point), AsciiLower(target), NOERROR, count, true});
  Ctx().any_fault = true;
}

void ClearFaults() {
  std::lock_guard lock(Ctx().fault_mu);
  Ctx().faults.clear();
  Ctx().any_fault = false;
}

STATUS TakeFault(std::string_view point, std::string_view target) {
  if (!Ctx().any_fault.load(std::memory_order_relaxed)) return NOERROR;
  bool out_of_memory = false;
  STATUS s = NOERROR;
  {
    std::lock_guard lock(Ctx().fault_mu);
    std::string t = AsciiLower(target);
    for (auto it = Ctx().faults.begin(); it != Ctx().faults.end(); ++it) {
      if (it->point == point && t.find(it->target) != std::string::npos) {
        s = it->status;
        out_of_memory = it->out_of_memory;
        if (--it->count <= 0) Ctx().faults.erase(it);
        Ctx().any_fault = !Ctx().faults.empty();
        break;
      }
    }
  }
  if (out_of_memory) throw std::bad_alloc();
  return s;
}

}  // namespace platform
