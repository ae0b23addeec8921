// The library's outer shell: the per-process state, the task gate, the hook tables with their
// registration, and the clean-up that detaches a process again.
//
// Thread-safety: DoCommonEntryPointCode and MAINENTRYPOINT run on the thread that loads the
// library or calls a command; `inactive` is read by every thread (atomic). The task title and the
// base name are written only on entry, before any hook can run.
// Lifetimes: static storage, all zero when the library is mapped; the hooks stay registered until
// the library is unloaded (DeregisterAllHooks).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "extmngr/limits.h"
#include "platform/base/types.h"
#include "platform/em/em.h"

namespace zodi {

using platform::STATUS;
using platform::WORD;

struct ProcessState {
  // 1 while the process is not attached to the shared block (or has been cleaned up).
  std::atomic<uint8_t> inactive{0};
  uint8_t routerOnly = 0;
  uint8_t hookMode = 0;
  // This process created the shared block: it logs the load banner.
  uint8_t firstCreator = 0;
  char taskTitle[kProcessTextBuffer] = {};
  char exeBaseName[kProcessTextBuffer] = {};
  // Per-process statistic names (LMBCS), built when the statistics are registered.
  char statNames[kStatCount][kProcessTextBuffer] = {};
};

ProcessState& State();

// Set while hooks are registered in this process; cleared by CLEANUP.
bool HooksRegistered();
// Whether any hook of this library is registered with the platform. Unlike HooksRegistered it
// stays set after a clean-up (which keeps the registrations for a later re-attach) until the
// library is unloaded: while it is set, a message may arrive and use the shared block at any time.
bool HooksInstalled();

// Set by the library constructor when it finds itself in a process that must not carry it.
void SetRefuseLoad(bool refuse);
bool RefuseLoad();

struct HookEntry {
  WORD EId;
  WORD Flags;
  platform::HEMREGISTRATION hRegistration;
  platform::DWORD reserved;
  const char* Name;
};

// The executable's base name: after the last "/" or "\", cut at the last ".", one leading "n"
// dropped, lower-cased ("C:\\Server\\nrouter.exe" gives "router").
std::string ExeBaseNameFromPath(std::string_view path);

// The task gate: whether this process (its exeBaseName) carries hooks.
bool IsHookTask(bool verbose);

// 0 or 1; hookMode 1 registers the hooks, 0 attaches for an exported command.
STATUS DoCommonEntryPointCode(uint8_t hookMode);

// Why the process's last entry did not attach it.
enum class AttachRefusal : uint8_t {
  kNone,         // it did, or it was not asked to
  kNotHookTask,  // the task gate refused the task
  kRouterOnly,   // router-only mode, and the task is not the router
  kNoMemory,     // neither the shared block nor a private one could be had
};
void SetAttachRefusal(AttachRefusal refusal);
// The reason in words, for the line that says a command did nothing ("task 'X' does not carry the
// extension (VXTaskList)").
std::string AttachRefusalText();

// Registers every hook table. False when the hooks were already registered or a table failed.
bool MAINENTRYPOINT();
STATUS REGISTERENTRY(HookEntry* entry);

// Detaches the process (its shared block, statistics and cache) and marks it inactive.
void CLEANUP();

// Library unload: removes every registration this library made.
void DeregisterAllHooks();

}  // namespace zodi
