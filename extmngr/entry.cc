/*
 * Decides, each time the library is entered, whether this process carries hooks, and registers the
 * platform hook tables when it does; CLEANUP and DeregisterAllHooks undo that later.
 * DoCommonEntryPointCode re-reads the process identity only while no shared block is attached. It
 * then applies the task gate and the router-only check, and only with hookMode 1 calls
 * MAINENTRYPOINT. Each refusal is stored in g_refusal so that AttachRefusalText can explain it
 * later. g_hooksRegistered is cleared by CLEANUP, but the registration handles in the tables stay
 * until DeregisterAllHooks.
 */
#include "extmngr/entry.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <unicode/unistr.h>

#include "extmngr/log.h"
#include "extmngr/shared_block.h"
#include "extmngr/zodi_exports.h"
#include "platform/addin/log.h"
#include "platform/base/settings.h"
#include "platform/os/process.h"

// Historic spellings kept on purpose (see extmngr/log.h): "EMCreateRecurisionID", "Extention
// Manager Unloaded".
namespace zodi {
using namespace platform;

namespace {

ProcessState g_state;
std::atomic<bool> g_hooksRegistered{false};
std::atomic<bool> g_refuseLoad{false};
// Filled by EMCreateRecursionID and passed to every EMRegister call.
WORD g_recursionId = 0;
std::atomic<AttachRefusal> g_refusal{AttachRefusal::kNone};
char g_version[kVersionBuffer] = {};

// Used when VXTaskList is unset or empty; each name is matched as a substring of exeBaseName.
constexpr char kDefaultTaskList[] = "server,http,router,amgr,bes,smtp,traveler";

// Each table is one entry and its terminator (an entry without a name).
HookEntry g_mailHooks[] = {
    {EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, 0, 0, "EM_NSFNOTEUPDATEMAILBOX"},
    {0, 0, 0, 0, nullptr}};
HookEntry g_termHooks[] = {{EM_TERMINATENSF, EM_REG_BEFORE, 0, 0, "EM_TERMINATENSF"},
                           {0, 0, 0, 0, nullptr}};
HookEntry g_noteOpenHooks[] = {{EM_NSFNOTEOPEN, EM_REG_AFTER, 0, 0, "EM_NSFNOTEOPEN"},
                               {0, 0, 0, 0, nullptr}};
HookEntry g_dbOpenHooks[] = {{EM_NSFDBOPENEXTENDED, EM_REG_AFTER, 0, 0, "EM_NSFDBOPENEXTENDED"},
                             {0, 0, 0, 0, nullptr}};

// Truncates to size-1 bytes and always terminates; with a 4-byte buffer, "router" becomes "rou".
void CopyBounded(char* dst, size_t size, std::string_view src) {
  size_t n = std::min(src.size(), size - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// Registers a table; the status of the entry that failed, or NOERROR.
STATUS RegisterTable(HookEntry* table) {
  // Stops at the first failure, but entries registered before it keep their handle in
  // hRegistration, so DeregisterTable still removes them.
  for (HookEntry* e = table; e->Name != nullptr; ++e) {
    if (STATUS st = REGISTERENTRY(e); st != NOERROR) return st;
  }
  return NOERROR;
}

void DeregisterTable(HookEntry* table) {
  for (HookEntry* e = table; e->Name != nullptr; ++e) {
    // A zero handle means the entry was never registered or was already removed; zeroing it after
    // deregistering makes a second call do nothing.
    if (e->hRegistration == 0) continue;
    STATUS st = EMDeregister(e->hRegistration);
    if (st != NOERROR) LogLine(0, "DEREGISTERENTRY-Error Deregistering Extension Hook", 0, st);
    e->hRegistration = 0;
  }
}

}  // namespace

ProcessState& State() {
  return g_state;
}
bool HooksRegistered() {
  return g_hooksRegistered.load();
}
bool HooksInstalled() {
  for (const HookEntry* table : {g_mailHooks, g_termHooks, g_noteOpenHooks, g_dbOpenHooks}) {
    // Only the first entry is checked, because each table holds one entry before its terminator.
    if (table[0].hRegistration != 0) return true;
  }
  return false;
}
void SetRefuseLoad(bool refuse) {
  g_refuseLoad.store(refuse);
}
bool RefuseLoad() {
  return g_refuseLoad.load();
}

void SetAttachRefusal(AttachRefusal refusal) {
  g_refusal.store(refusal);
}

std::string AttachRefusalText() {
  std::string task = State().taskTitle;
  switch (g_refusal.load()) {
    case AttachRefusal::kNotHookTask:
      return "task '" + task + "' does not carry the extension (VXTaskList)";
    case AttachRefusal::kRouterOnly:
      return "Router Only Mode: task '" + task + "' is not the router";
    case AttachRefusal::kNoMemory:
      return "no shared or local memory for its settings";
    case AttachRefusal::kNone:
      break;
  }
  // Reached for kNone: the process was not refused, yet it is not attached.
  return "it has not been attached";
}

std::string ExeBaseNameFromPath(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  // The test runs before lower-casing, so only a lowercase 'n' is dropped: "/opt/nhttp" gives
  // "http", while "Nrouter.exe" gives "nrouter".
  if (!name.empty() && name.front() == 'n') name.remove_prefix(1);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  std::string lower;
  u.toLower().toUTF8String(lower);
  return lower;
}

bool IsHookTask(bool verbose) {
  const ProcessState& state = State();
  char list[kTaskListBuffer] = {};
  bool present = OSGetEnvironmentString("VXTaskList", list, sizeof list);
  if (present) {
    if (verbose)
      AddInLogMessageText("VXZozaLogLevel_HookTask:Using VXTaskList Task list '%s'.", NOERROR,
                          list);
  }
  // A VXTaskList that is set but empty also falls back to the default list; the "DEFAULT" line is
  // logged only when the variable was absent.
  if (list[0] == '\0') {
    CopyBounded(list, sizeof list, kDefaultTaskList);
    if (verbose && !present)
      AddInLogMessageText("VXZozaLogLevel_HookTask:Using DEFAULT Task list '%s'.", NOERROR, list);
  }
  if (verbose)
    AddInLogMessageText("VXZozaLogLevel_HookTask:Checking for task '%s'.", NOERROR,
                        state.exeBaseName);
  std::string_view base = state.exeBaseName;
  std::string_view rest = list;
  // With the list "server,http" and base "http", the token "server" fails, the rest becomes
  // "http", and that token matches.
  while (true) {
    size_t comma = rest.find(',');
    std::string token(rest.substr(0, comma));
    if (verbose)
      AddInLogMessageText("VXZozaLogLevel_HookTask:extracted task '%s'.", NOERROR, token.c_str());
    // A substring test: an empty token (",," or a trailing comma) matches every task.
    if (base.find(token) != std::string_view::npos) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Outside the list, any base name containing "zoza" still passes the gate.
  return base.find("zoza") != std::string_view::npos;
}

namespace {

// The process's identity and mode, read again at every entry of a process that is not attached.
void ReadProcessState(uint8_t hookMode) {
  ProcessState& state = State();
  // The process stays marked inactive until an attach elsewhere clears the flag.
  state.inactive.store(1);
  state.routerOnly = 0;
  state.hookMode = hookMode;

  char router_only[kIniTextBuffer] = {};
  OSGetEnvironmentString("VXRouterOnly", router_only, sizeof router_only);
  // Only exactly "y" or "Y" enables router-only mode; "yes" does not.
  state.routerOnly = (router_only[0] == 'y' || router_only[0] == 'Y') && router_only[1] == '\0';

  std::memset(state.taskTitle, 0, sizeof state.taskTitle);
  std::memset(g_version, 0, sizeof g_version);
  OSLoadProgramString(nullptr, kStringTaskTitle, state.taskTitle, sizeof state.taskTitle);

  std::string exe = OSGetExecutablePath();
  // The path is cut to kExecutablePathBytes before its base name is taken.
  if (exe.size() > kExecutablePathBytes) exe.resize(kExecutablePathBytes);
  CopyBounded(state.exeBaseName, sizeof state.exeBaseName, ExeBaseNameFromPath(exe));
  // Without a program task title, the base name serves as the title in logs and refusal texts.
  if (state.taskTitle[0] == '\0')
    CopyBounded(state.taskTitle, sizeof state.taskTitle, state.exeBaseName);

  OSLoadProgramString(nullptr, kStringProgramVersion, g_version, sizeof g_version);
}

}  // namespace

STATUS DoCommonEntryPointCode(uint8_t hookMode) {
  ProcessState& state = State();
  AttachLock();
  RefreshLock();
  // A process is attached once. An attached process (a second entry point call, a command in a
  // task whose messages attached it) keeps its state as it is: message threads are reading it,
  // and marking it inactive would make the next notification attach the block a second time.
  if (Block() == nullptr) {
    ReadProcessState(hookMode);
    SetAttachRefusal(AttachRefusal::kNone);
  }
  LogLine(0, "MAINENTRYPOINT-Task: %s Version: %s", 0, 0, state.taskTitle, g_version);

  bool verbose = OSGetEnvironmentInt("VXZozaLogLevel_HookTask") != 0;
  if (!IsHookTask(verbose)) {
    SetAttachRefusal(AttachRefusal::kNotHookTask);
    if (verbose)
      AddInLogMessageText("VXZozaLogLevel_HookTask:Task will NOT register hooks for task '%s'.",
                          NOERROR, state.taskTitle);
    return NOERROR;
  }
  if (verbose)
    AddInLogMessageText("VXZozaLogLevel_HookTask:Task will register hooks for task '%s'.", NOERROR,
                        state.taskTitle);

  if (state.routerOnly) {
    LogLine(0, "DoCommonEntryPointCode - Router Only detected: Task: %s ", 0, 0, state.taskTitle);
    // A case-sensitive search for "Router" in the task title, not in the base name.
    if (std::strstr(state.taskTitle, "Router") == nullptr) {
      LogLine(0, "Signature Not loaded for task %s", 0, 0, state.taskTitle);
      SetAttachRefusal(AttachRefusal::kRouterOnly);
      LogLine(1,
              "Veltrix Zodi Ruzadavez is running in Router Only Mode, it will be loaded when the "
              "router starts.",
              0, 0);
      return NOERROR;
    }
    LogLine(0, "Signature loaded for task %s", 0, 0, state.taskTitle);
    LogLine(0, "DoCommonEntryPointCode - Router Only detected LOADING: Task: %s ", 0, 0,
            state.taskTitle);
  }

  // hookMode 0 serves an exported command: it reports the load status and registers nothing.
  if (hookMode == 0) {
    OutputLoadedStatus(false);
    return NOERROR;
  }
  // A false from MAINENTRYPOINT becomes status 1.
  return MAINENTRYPOINT() ? NOERROR : 1;
}

STATUS REGISTERENTRY(HookEntry* entry) {
  // The terminator entry registers nothing and counts as success.
  if (entry->Name == nullptr) return NOERROR;
  LogLine(0, "REGISTERENTRY-Start", 0, 0);
  STATUS st =
      EMRegister(entry->EId, entry->Flags, &EMHandlerProc, g_recursionId, &entry->hRegistration);
  if (st != NOERROR) {
    LogLine(1, "REGISTERENTRY-Error Registering Extension Hook", 0, st);
    return st;
  }
  LogLine(0, "REGISTERENTRY-End", 0, 0);
  return NOERROR;
}

bool MAINENTRYPOINT() {
  if (g_hooksRegistered.load()) {
    LogLine(0, "MAINENTRYPOINT-Hooks Already Registered", 0, 0);
    return false;
  }
  // The flag is set before any registration, so after a failed recursion ID or table, later calls
  // still return "already registered" until CLEANUP clears it.
  g_hooksRegistered.store(true);
  STATUS st = EMCreateRecursionID(&g_recursionId);
  if (st != NOERROR) {
    LogLine(0, "MAINENTRYPOINT-EMCreateRecurisionID error", 0, st);
    return false;
  }
  LogLine(0, "MAINENTRYPOINT-Registering Hooks", 0, 0);
  bool ok = true;
  // Every table is tried even after one fails; ok reports whether any failed.
  if ((st = RegisterTable(g_mailHooks)) != NOERROR) {
    LogLine(1, "MAINENTRYPOINT-Registering Mail Hooks Error", 0, st);
    ok = false;
  }
  if ((st = RegisterTable(g_termHooks)) != NOERROR) {
    LogLine(1, "MAINENTRYPOINT-Registering ExtensionHookTerm Hooks Error", 0, st);
    ok = false;
  }
  // Note-open hooks are registered only in router-only mode; DeregisterTable skips that table's
  // unregistered entry.
  if (State().routerOnly) {
    LogLine(1, "DoCommonEntryPointCode - Router Only detected LOADING HOOKS: Task: %s ", 0, 0,
            State().taskTitle);
    if ((st = RegisterTable(g_noteOpenHooks)) != NOERROR) {
      LogLine(1, "MAINENTRYPOINT-Registering Mail Hooks Error", 0, st);
      ok = false;
    }
  }
  if ((st = RegisterTable(g_dbOpenHooks)) != NOERROR) {
    LogLine(1, "MAINENTRYPOINT-Registering DBOpen Hooks Error", 0, st);
    ok = false;
  }
  return ok;
}

void CLEANUP() {
  ProcessState& state = State();
  // Attaching and detaching never overlap: a notification that attaches meanwhile waits.
  std::lock_guard lock(AttachLock());
  // The exchange lets only the first clean-up after an attach go on; an inactive process returns
  // at once.
  if (state.inactive.exchange(1) != 0) return;
  LogLine(0, "CLEANUP-Start", 0, 0);
  g_hooksRegistered.store(false);
  LogLine(0, "CLEANUP-End", 0, 0);
  if (SharedBlock* block = Block(); block != nullptr) {
    // The last process to let go says so first, while it still holds the block.
    if (InterlockedRead(&block->attachCount) == 1) {
      std::fputs("Veltrix Zodi Ruzadavez Extention Manager Unloaded\n", stdout);
      std::fflush(stdout);
    }
    DetachSharedBlock();
  }
}

void DeregisterAllHooks() {
  // The log lines appear only when hooks were still marked registered; the deregistration below
  // runs either way.
  if (g_hooksRegistered.exchange(false)) {
    State().inactive.store(1);
    LogLine(0, "CLEANUP-Start", 0, 0);
    LogLine(0, "CLEANUP-End", 0, 0);
  }
  // Every registration goes, also after a clean-up (which keeps the hooks registered for a later
  // re-attach): the platform must never call into an unloaded library.
  DeregisterTable(g_mailHooks);
  DeregisterTable(g_noteOpenHooks);
  DeregisterTable(g_dbOpenHooks);
  DeregisterTable(g_termHooks);
}

}  // namespace zodi
