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

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "extmngr/limits.h"
#include "platform/os/sync.h"

namespace zodi {

// The block's layout. Every process of one server maps it byte for byte, so the offsets below are
// fixed (the static_asserts after the struct hold them): change the layout only together with the
// shared object's name, never by reordering fields. Numbers are in the machine's byte order (the
// block never leaves the machine); the block is zero when it is first created.
//   Offset  Size  Field                          Meaning
//   0       2     attachCount                    processes attached (interlocked)
//   2       1     AllowExternalUsers             server setting, 0 or 1
//   3       1     (padding)
//   4       2     logToDatabase                  logging switch, 0 or 1
//   6       2     debugOutput                    logging switch, 0 or 1
//   8       2     cacheNumber                    shared cache number (interlocked; wraps)
//   10      1     isLocal                        1: a private block of one process
//   11      1     UseServerAccess                server setting
//   12      1     RestrictUserCache              server setting
//   13      1     CacheGroupsAndUsers            server setting
//   14      2     (padding)
//   16      4     RefreshCacheInterval           minutes, 0: no periodic reload
//   20      4     UserGroupRefreshCacheInterval  minutes
//   24      1     TimeStampEmails                server setting
//   25      4096  FilterFormula                  LMBCS, NUL-terminated, line breaks as CR LF
//   4121    3     (padding)
// Size 4124.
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
  char FilterFormula[kFilterFormulaSize];
};

static_assert(std::is_standard_layout_v<SharedBlock> && std::is_trivially_copyable_v<SharedBlock>);
static_assert(offsetof(SharedBlock, attachCount) == 0);
static_assert(offsetof(SharedBlock, AllowExternalUsers) == 2);
static_assert(offsetof(SharedBlock, logToDatabase) == 4);
static_assert(offsetof(SharedBlock, debugOutput) == 6);
static_assert(offsetof(SharedBlock, cacheNumber) == 8);
static_assert(offsetof(SharedBlock, isLocal) == 10);
static_assert(offsetof(SharedBlock, UseServerAccess) == 11);
static_assert(offsetof(SharedBlock, RestrictUserCache) == 12);
static_assert(offsetof(SharedBlock, CacheGroupsAndUsers) == 13);
static_assert(offsetof(SharedBlock, RefreshCacheInterval) == 16);
static_assert(offsetof(SharedBlock, UserGroupRefreshCacheInterval) == 20);
static_assert(offsetof(SharedBlock, TimeStampEmails) == 24);
static_assert(offsetof(SharedBlock, FilterFormula) == 25);
static_assert(sizeof(SharedBlock) == 4124);
// The interlocked fields must be naturally aligned (platform/os/sync.h); the mapping starts on a
// page boundary.
static_assert(alignof(SharedBlock) >= alignof(uint16_t));

inline constexpr char kSharedBlockSuffix[] = "ESIGSHAREDMEMORYPART";

// The attached block, or null.
SharedBlock* Block();

// The name of the partition's shared object: notes.ini PartitionNumber, then the suffix, cut to
// fit 255 bytes. Without a PartitionNumber: the suffix scoped to the data directory
// ("ESIGSHAREDMEMORYPART.<hash of the directory>", platform/os/shared_memory.h).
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
