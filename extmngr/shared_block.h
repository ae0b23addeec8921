// The block every process of one server partition shares: server settings, logging switches, the
// cache number and the count of attached processes. It lives in named shared memory (one object
// per partition), or in private memory when VXLocalMem asks for that or the shared object cannot
// be had. This unit also owns the attach step that brings a process into service.
//
// Thread- and process-safety: settings fields are written whole and read as they stand (the last
// process that read the server document wins). attachCount and cacheNumber are changed only
// with interlocked operations, since several processes change them at once. The attach lock
// serialises attaching within a process.
// Lifetimes: the block is mapped from the attach step until DetachSharedBlock; Block() is null
// outside that span. A caller must not keep the pointer beyond the current operation.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/sync.h"

namespace zodi {

// Every process of one server maps this layout byte for byte: change it only together with the
// shared object's name.
struct SharedBlock {
  uint16_t attachCount;
  uint8_t AllowExternalUsers;
  uint16_t logToDatabase;
  uint16_t debugOutput;
  uint16_t cacheNumber;
  uint8_t isLocal;
  uint8_t UseServerAccess;
  uint8_t RestrictUserCache;
  uint8_t CacheGroupsAndUsers;
  uint32_t RefreshCacheInterval;
  uint32_t UserGroupRefreshCacheInterval;
  uint8_t TimeStampEmails;
  char FilterFormula[4096];
};

inline constexpr char kSharedBlockSuffix[] = "ESIGSHAREDMEMORYPART";

// The attached block, or null.
SharedBlock* Block();

// The name of the partition's shared object: notes.ini PartitionNumber, then the suffix, cut to
// fit 255 bytes.
std::string SharedBlockName();

platform::CriticalSection& AttachLock();
platform::CriticalSection& RefreshLock();

// The attach step (called on the first notification and by exported commands).
void OutputLoadedStatus(bool fromHook);
bool DoAttachProcess();
bool CreateLocalMemory();
// Detaches: decrements attachCount, deletes the per-process statistics, frees the signature
// cache, releases the block. Returns attachCount as it was before the detach (0 when no block).
uint16_t DetachSharedBlock();

}  // namespace zodi
