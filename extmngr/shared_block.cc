#include "extmngr/shared_block.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "extmngr/cache_refresh.h"
#include "extmngr/entry.h"
#include "extmngr/kept_database.h"
#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "extmngr/settings.h"
#include "extmngr/stats.h"
#include "extmngr/version.h"
#include "platform/addin/log.h"
#include "platform/base/settings.h"
#include "platform/os/shared_memory.h"
#include "platform/text/translate.h"

// Historic spellings kept on purpose (see extmngr/log.h): "Extention Manager Version",
// "DIRovidIva".
namespace zodi {
using namespace platform;

namespace {

std::atomic<SharedBlock*> g_block{nullptr};
// Made at attach and freed at detach, never by a static destructor: those run before the library's
// unload hook, which may still have to detach.
SharedMemory* g_shared = nullptr;

bool IsYes(const char* value) {
  return (value[0] == 'y' || value[0] == 'Y') && value[1] == '\0';
}

}  // namespace

SharedBlock* Block() {
  return g_block.load(std::memory_order_acquire);
}

CriticalSection& AttachLock() {
  static CriticalSection lock;
  return lock;
}

CriticalSection& RefreshLock() {
  static CriticalSection lock;
  return lock;
}

std::string SharedBlockName() {
  char partition[kIniTextBuffer] = {};
  OSGetEnvironmentString("PartitionNumber", partition, sizeof partition);
  // An unpartitioned server's block belongs to its data directory: two servers on one machine
  // must not share settings, reload requests and attach counts.
  if (partition[0] == '\0') return ScopedSharedMemoryName(kSharedBlockSuffix);
  std::string name = partition;
  size_t room = sizeof partition - 1 - std::min(name.size(), sizeof partition - 1);
  name.append(kSharedBlockSuffix, std::min(room, std::strlen(kSharedBlockSuffix)));
  return name;
}

bool DoAttachProcess() {
  RegisterStatistics();
  char raw[kIniTextBuffer] = {};
  OSGetEnvironmentString("VXLocalMem", raw, sizeof raw);
  char local[kIniTextBuffer] = {};
  OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, raw, static_cast<WORD>(std::strlen(raw)), local,
              sizeof local - 1);
  if (IsYes(local)) {
    AddInLogMessageText("DIRovidIva-Detected VXLocalMem setting", NOERROR);
    return false;
  }
  bool existed = false;
  auto shared = std::make_unique<SharedMemory>();
  STATUS st = shared->Open(SharedBlockName(), sizeof(SharedBlock), &existed);
  if (st == ERR_SHM_MAP) {
    AddInLogMessageText("DIRovidIva-Unable to create MapViewOfFile - %d", NOERROR,
                        shared->os_error());
    return false;
  }
  if (st != NOERROR) {
    AddInLogMessageText("DIRovidIva-Unable to create shared memory - %d", NOERROR,
                        shared->os_error());
    return false;
  }
  auto* block = static_cast<SharedBlock*>(shared->data());
  g_shared = shared.release();
  // A newly created object is already zero: clearing it here could wipe a count that another
  // process added between our create and our clear.
  State().firstCreator = existed ? 0 : 1;
  InterlockedIncrement(&block->attachCount);
  g_block.store(block, std::memory_order_release);
  return true;
}

bool CreateLocalMemory() {
  auto* block = new (std::nothrow) SharedBlock();
  if (block == nullptr) return false;
  block->attachCount = 1;
  block->isLocal = 1;
  g_block.store(block, std::memory_order_release);
  return true;
}

void OutputLoadedStatus(bool /*fromHook*/) {
  std::unique_lock lock(AttachLock());
  try {
    if (!State().inactive.load()) return;
    if (Block() != nullptr) {
      // Attached already (by another thread's entry meanwhile): never a second mapping.
      State().inactive.store(0);
      return;
    }
    if (!DoAttachProcess()) {
      if (!CreateLocalMemory()) {
        SetAttachRefusal(AttachRefusal::kNoMemory);
        LogLine(1, "Failed to Create Local memory", 0, 0);
        return;
      }
      LogLine(1,
              "Veltrix Zodi Ruzadavez Extention Manager Version %s - Failed DoAttachProcess - "
              "Creating Local Memory. ",
              0, 0, kVersion);
    }
    State().inactive.store(0);
    LoadIniDetailsInternal();
    GetServerConfiguration();
    if (State().firstCreator) {
      LogLine(1, "Veltrix Zodi Ruzadavez Extension Manager Version %s ", 0, 0, kVersion);
    } else {
      LogLine(0, "Veltrix Mail Sig File Loaded Again %d", 0, 0,
              static_cast<int>(InterlockedRead(&Block()->attachCount)));
    }
  } catch (...) {
    ZODI_LOG_INTERNAL_ERROR("OutputLoadedStatus");
  }
}

uint16_t DetachSharedBlock() {
  SharedBlock* block = g_block.exchange(nullptr, std::memory_order_acq_rel);
  if (block == nullptr) return 0;
  uint16_t before = static_cast<uint16_t>(InterlockedDecrement(&block->attachCount) + 1);
  DeleteStatistics();
  DestroyCurrentCache();
  CloseKeptDatabases();
  if (block->isLocal) {
    delete block;
  } else {
    delete g_shared;
    g_shared = nullptr;
  }
  return before;
}

}  // namespace zodi
