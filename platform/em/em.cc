/*
 * Keeps one process-wide list of hook registrations behind a shared mutex and calls the matching
 * callbacks when a notification is raised. EMRegister and EMDeregister change the list under the
 * exclusive lock and then rebuild a 256-bit presence mask. EMHasRegistrations reads that mask
 * without locking, so EMRaise can return at once for a notification nobody watches. EMRaise copies
 * the matching registrations under the shared lock and calls them after letting it go, so a
 * callback can raise further notifications or register hooks without deadlocking. A per-thread
 * list of running recursion identifiers makes EMRaise skip a callback that would re-enter itself
 * on the same thread.
 */
#include "platform/em/em.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/base/context.h"

namespace platform {
namespace {

struct Registration {
  HEMREGISTRATION id;
  WORD eid;
  DWORD flags;
  EMHANDLER handler;
  WORD recursion_id;
};

struct Registry {
  std::shared_mutex mu;
  std::vector<Registration> regs;
  std::atomic<HEMREGISTRATION> next_id{1};
  std::atomic<WORD> next_recursion{1};
  // One bit per notification number that has at least one registration (numbers < 256).
  std::atomic<uint64_t> present[4] = {0, 0, 0, 0};
};

Registry& Reg() {
  // The registry is allocated once and never destroyed, so it stays usable from the termination
  // handler and from any code that runs during static destruction.
  static Registry* r = new Registry();
  return *r;
}

void RecomputePresence(Registry& r) {
  uint64_t bits[4] = {0, 0, 0, 0};
  for (const Registration& reg : r.regs) {
    // Numbers of 256 and up get no bit; EMHasRegistrations answers true for them, so they always
    // take the locked path. For example, eid 164 sets bit 36 of present[2].
    if (reg.eid < 256) bits[reg.eid / 64] |= uint64_t{1} << (reg.eid % 64);
  }
  for (int i = 0; i < 4; ++i) r.present[i].store(bits[i], std::memory_order_release);
}

// Recursion identifiers whose callbacks are running on this thread.
thread_local std::vector<WORD> t_active;

}  // namespace

STATUS EMCreateRecursionID(WORD* recursion_id) {
  if (recursion_id == nullptr) return ERR_INVALID_ARGUMENT;
  WORD id = Reg().next_recursion.fetch_add(1);
  if (id == 0) id = Reg().next_recursion.fetch_add(1);  // 0 means "none"; skip it on wrap
  *recursion_id = id;
  return NOERROR;
}

STATUS EMRegister(WORD eid, DWORD flags, EMHANDLER handler, WORD recursion_id,
                  HEMREGISTRATION* registration) {
  if (handler == nullptr || (flags & (EM_REG_BEFORE | EM_REG_AFTER)) == 0)
    return ERR_INVALID_ARGUMENT;
  if (STATUS f = TakeFault("EMRegister", std::to_string(eid))) return f;
  Registry& r = Reg();
  std::unique_lock lock(r.mu);
  for (const Registration& reg : r.regs) {
    // Only an exact match on all four fields is a duplicate, so the same handler may be registered
    // for both phases separately or under another recursion identifier.
    if (reg.eid == eid && reg.handler == handler && reg.flags == flags &&
        reg.recursion_id == recursion_id) {
      return ERR_EM_ALREADY_REGISTERED;
    }
  }
  HEMREGISTRATION id = r.next_id.fetch_add(1);
  r.regs.push_back({id, eid, flags, handler, recursion_id});
  RecomputePresence(r);
  if (registration != nullptr) *registration = id;
  return NOERROR;
}

STATUS EMDeregister(HEMREGISTRATION registration) {
  Registry& r = Reg();
  std::unique_lock lock(r.mu);
  auto it = std::find_if(r.regs.begin(), r.regs.end(),
                         [&](const Registration& reg) { return reg.id == registration; });
  if (it == r.regs.end()) return ERR_EM_NOT_REGISTERED;
  r.regs.erase(it);
  RecomputePresence(r);
  return NOERROR;
}

bool EMHasRegistrations(WORD eid) {
  if (eid >= 256) return true;
  return (Reg().present[eid / 64].load(std::memory_order_acquire) >> (eid % 64)) & 1;
}

STATUS EMRaise(WORD eid, WORD notification_type, STATUS status, EMArgs* args) {
  if (!EMHasRegistrations(eid)) return ERR_EM_CONTINUE;
  DWORD wanted = notification_type == EM_BEFORE ? EM_REG_BEFORE : EM_REG_AFTER;
  std::vector<Registration> targets;
  {
    // The matches are copied so that callbacks run without the lock held; a registration removed
    // meanwhile may still be called once from this copy.
    std::shared_lock lock(Reg().mu);
    for (const Registration& reg : Reg().regs) {
      if (reg.eid == eid && (reg.flags & wanted) != 0) targets.push_back(reg);
    }
  }
  EMArgs empty;
  for (const Registration& reg : targets) {
    if (reg.recursion_id != 0 &&
        std::find(t_active.begin(), t_active.end(), reg.recursion_id) != t_active.end()) {
      continue;
    }
    EMRECORD record;
    record.EId = eid;
    record.NotificationType = notification_type;
    record.Status = status;
    record.Args = args != nullptr ? args : &empty;
    if (reg.recursion_id != 0) t_active.push_back(reg.recursion_id);
    STATUS result;
    try {
      result = reg.handler(&record);
    } catch (...) {
      result = ERR_EM_CALLBACK_FAILED;
    }
    if (reg.recursion_id != 0) {
      auto it = std::find(t_active.rbegin(), t_active.rend(), reg.recursion_id);
      if (it != t_active.rend()) t_active.erase(std::next(it).base());
    }
    // The first answer other than continue ends the raise, and the remaining callbacks are not
    // called.
    if (result != ERR_EM_CONTINUE) return result;
  }
  return ERR_EM_CONTINUE;
}

namespace {
// The termination notification goes out when the process ends its use of the platform.
void RaiseTerminate() {
  // The process is ending its use of the platform whatever the hooks answer.
  (void)EMRaise(EM_TERMINATENSF, EM_BEFORE, NOERROR, nullptr);
}
// Registers RaiseTerminate during static initialization of this file, before any caller can reach
// PlatformTerm.
[[maybe_unused]] const bool kTermRegistered =
    (RegisterTermHandler(&RaiseTerminate, kTermNotify), true);
}  // namespace

}  // namespace platform
