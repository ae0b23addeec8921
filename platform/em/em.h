// Extension hooks: an extension registers a callback per notification; the platform raises the
// notifications around its own operations, on the calling thread.
//
// Raised here: EM_NSFNOTEUPDATEMAILBOX before a note update in a database whose name ends in
// ".box" (and before a deletion there, with UPDATE_DELETED in the flags); EM_NSFNOTEOPEN after a
// note open; EM_NSFDBOPENEXTENDED after a database open; EM_TERMINATENSF when the process ends
// its use of the platform (PlatformTerm).
//
// A callback's return of ERR_EM_CONTINUE lets the operation go on; any other value stops it, and
// the operation returns that value. A callback registered with a recursion identifier is not
// called again on the same thread for notifications raised while it runs (so a mail it deposits
// from inside the hook does not re-enter it); other threads still reach it.
//
// Thread-safe: registration and raising may happen on any thread; several threads may be inside
// callbacks at once. A callback must not deregister itself while it runs.
#pragma once

#include <string_view>

#include "platform/base/status.h"
#include "platform/base/types.h"

namespace platform {

enum : WORD {
  EM_NSFNOTEOPEN = 5,
  EM_NSFDBOPENEXTENDED = 63,
  EM_TERMINATENSF = 69,
  EM_NSFNOTEUPDATEMAILBOX = 164,
};
// Registration flags.
enum : WORD { EM_REG_BEFORE = 1, EM_REG_AFTER = 2 };
// NotificationType of a raised record.
enum : WORD { EM_BEFORE = 0, EM_AFTER = 1 };

// The arguments of a notification. Which fields are set depends on EId:
//   EM_NSFNOTEUPDATEMAILBOX: note, update_flags
//   EM_NSFNOTEOPEN:          db, note_id, open_flags, note_out (the opened note's handle)
//   EM_NSFDBOPENEXTENDED:    db, path
//   EM_TERMINATENSF:         nothing
struct EMArgs {
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  NOTEID note_id = 0;
  DWORD open_flags = 0;
  WORD update_flags = 0;
  NOTEHANDLE* note_out = nullptr;
  std::string_view path;
};

struct EMRECORD {
  WORD EId = 0;
  WORD NotificationType = EM_BEFORE;
  STATUS Status = NOERROR;  // the status of the operation so far (after-notifications)
  EMArgs* Args = nullptr;
};

using EMHANDLER = STATUS (*)(EMRECORD*);
using HEMREGISTRATION = DWORD;

[[nodiscard]] STATUS EMCreateRecursionID(WORD* recursion_id);
// Registers `handler` for notification `eid` (flags: EM_REG_BEFORE and/or EM_REG_AFTER).
// recursion_id 0 means "no recursion protection". Fault injection point "EMRegister", target the
// notification number in decimal ("164").
[[nodiscard]] STATUS EMRegister(WORD eid, DWORD flags, EMHANDLER handler, WORD recursion_id,
                                HEMREGISTRATION* registration);
[[nodiscard]] STATUS EMDeregister(HEMREGISTRATION registration);

// Raises a notification (used by the platform's own operations and by hosts). Returns
// ERR_EM_CONTINUE when every callback let the operation go on (or none is registered), otherwise
// the first other status a callback returned. A callback that throws stops the operation with
// ERR_EM_CALLBACK_FAILED.
[[nodiscard]] STATUS EMRaise(WORD eid, WORD notification_type, STATUS status, EMArgs* args);

// Cheap test used on hot paths before building the arguments.
bool EMHasRegistrations(WORD eid);

}  // namespace platform
