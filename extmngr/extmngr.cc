// The library's exported entry points: the hook callback, the entry point the host calls once per
// task, and the commands that tools call. Every boundary catches what is thrown inside: the server
// must never see an exception, and mail must always go on.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "extmngr/cache_refresh.h"
#include "extmngr/entry.h"
#include "extmngr/log.h"
#include "extmngr/mailbox.h"
#include "extmngr/settings.h"
#include "extmngr/shared_block.h"
#include "extmngr/user_view.h"
#include "extmngr/version.h"
#include "extmngr/zodi_exports.h"
#include "platform/addin/mq.h"
#include "platform/os/process.h"
#include "platform/storage/nsf.h"

using namespace platform;
using namespace zodi;

// Historic spellings kept on purpose (see extmngr/log.h): "NOTEUPDATEBAILBOX",
// "NOTEOPENEXTENDED" for the note-open notification.

namespace {

constexpr char kBesManagerClient[] = "bbmgrw32.exe";

// Library load: the handheld gateway's manager client must not carry the extension.
__attribute__((constructor)) void OnLibraryLoad() {
  if (OSGetCommandLine().find(kBesManagerClient) != std::string::npos) {
    std::fputs("Mail signature detected the BES Manager client - not loading\n", stdout);
    std::fflush(stdout);
    SetRefuseLoad(true);
  }
}

__attribute__((destructor)) void OnLibraryUnload() {
  DeregisterAllHooks();
  // A host that unloads without ending the platform first leaves the process attached: let go of
  // the shared block so that the attach count stays right for the other tasks.
  if (Block() != nullptr) {
    State().inactive.store(1);
    DetachSharedBlock();
  }
}

// An exported command works on the process's one attach. A process that is not attached is
// attached for the command: one whose hooks cannot run (a console program) for the length of the
// call; one whose hooks can (a server task after a termination, or before its first message)
// stays attached, since a message may be using the block by the time the command ends. Its next
// termination detaches it.
class CommandAttach {
 public:
  CommandAttach() {
    if (Block() != nullptr) return;
    if (HooksInstalled()) {
      OutputLoadedStatus(false);
      return;
    }
    DoCommonEntryPointCode(0);
    detach_ = true;
  }
  ~CommandAttach() {
    if (detach_) CLEANUP();
  }
  // False (after saying so: the command did nothing, and why) when the process could not be
  // attached.
  bool Attached(const char* command) const {
    if (Block() != nullptr) return true;
    LogLine(1, "%s: nothing done - this process is not attached: %s", 0, 0, command,
            AttachRefusalText().c_str());
    return false;
  }
  CommandAttach(const CommandAttach&) = delete;
  CommandAttach& operator=(const CommandAttach&) = delete;

 private:
  bool detach_ = false;
};

STATUS OnMailBoxUpdate(EMRECORD* record) {
  LogLine(0, "EMHANDLERPROC-EM_NSFNOTEUPDATEMAILBOX-Start", 0, 0);
  if (State().inactive.load()) OutputLoadedStatus(true);
  EMArgs* args = record->Args;
  NOTEHANDLE note = args != nullptr ? args->note : NULLHANDLE;
  WORD flags = args != nullptr ? args->update_flags : 0;
  if (record->Status != NOERROR) {
    LogLine(0, "EMHANDLERPROC-EM_NSFNOTEUPDATEBAILBOX-pExRecord->Status Error", 0, record->Status);
  } else if (record->NotificationType != EM_BEFORE) {
    LogLine(0, "EMHANDLERPROC-EM_NSFNOTEUPDATEBAILBOX-NotificationType <> EM_BEFORE", 0, 0);
  } else if ((flags & UPDATE_DELETED) != 0) {
    LogLine(0, "EMHANDLERPROC-EM_NSFNOTEUPDATEBAILBOX-DeleteNote", 0, 0);
  } else {
    return MailBoxHandler(note);
  }
  LogLine(0, "EMHANDLERPROC-End", 0, 0);
  return ERR_EM_CONTINUE;
}

STATUS OnNoteOpen(EMRECORD* record) {
  if (State().inactive.load()) OutputLoadedStatus(true);
  if (record->Status != NOERROR) {
    LogLine(1, "EMHANDLERPROC-EM_NSFNOTEOPENEXTENDED-pExRecord->Status Error", 0, record->Status);
  } else if (EMArgs* args = record->Args; args != nullptr && args->note_out != nullptr) {
    std::string canonical;
    if (NSFDbPathGet(args->db, &canonical, nullptr) == NOERROR &&
        canonical.find(".box") != std::string::npos) {
      return MailBoxHandler(*args->note_out, MessageArrival::kOpenedByRouter);
    }
  }
  LogLine(0, "EMHANDLERPROC-End", 0, 0);
  return ERR_EM_CONTINUE;
}

STATUS OnDbOpen() {
  LogLine(0, "EMHANDLERPROC-EM_NSFDBOPENEXTENDED-Start", 0, 0);
  if (State().inactive.load()) {
    // Only a running server attaches on a database open: its message queue shows it is up.
    MQHANDLE queue = nullptr;
    STATUS st = MQOpen("_SERVER", &queue);
    if (st == NOERROR) {
      (void)MQClose(queue);  // opened only to see that the server runs
      LogLine(0, "EMHANDLERPROC-EM_NSFDBOPENEXTENDED-MQError Opened-%s", 0, 0, State().taskTitle);
      OutputLoadedStatus(true);
    } else {
      LogLine(0, "EMHANDLERPROC-EM_NSFDBOPENEXTENDED-MQError Error %s", 0, st, State().taskTitle);
    }
  }
  LogLine(0, "EMHANDLERPROC-End", 0, 0);
  return ERR_EM_CONTINUE;
}

}  // namespace

STATUS MainEntryPoint(void) {
  if (RefuseLoad()) return NOERROR;
  try {
    return DoCommonEntryPointCode(1);
  } catch (...) {
    LogLine(1, "GLOBAL ERROR;file %s line %d", 0, 0, SourceName(__FILE__), __LINE__);
    return 1;
  }
}

STATUS EMHandlerProc(EMRECORD* record) {
  if (record == nullptr || HookSilence::Active()) return ERR_EM_CONTINUE;
  try {
    LogLine(0, "EMHANDLERPROC-Start", 0, 0);
    switch (record->EId) {
      case EM_NSFNOTEUPDATEMAILBOX:
        return OnMailBoxUpdate(record);
      case EM_NSFNOTEOPEN:
        return OnNoteOpen(record);
      case EM_NSFDBOPENEXTENDED:
        return OnDbOpen();
      case EM_TERMINATENSF:
        CLEANUP();
        break;
      default:
        break;
    }
    LogLine(0, "EMHANDLERPROC-End", 0, 0);
  } catch (...) {
    LogLine(1, "GLOBAL ERROR;file %s line %d", 0, 0, SourceName(__FILE__), __LINE__);
  }
  return ERR_EM_CONTINUE;
}

int IsLoaded(void) {
  try {
    CommandAttach attach;
    if (!attach.Attached("IsLoaded")) return 0;
    SharedBlock* block = Block();
    return block != nullptr && InterlockedRead(&block->attachCount) > 1 ? 1 : 0;
  } catch (...) {
    LogLine(1, "GLOBAL ERROR;file %s line %d", 0, 0, SourceName(__FILE__), __LINE__);
    return 0;
  }
}

void GetVersionString(char* buffer, WORD size) {
  if (buffer == nullptr || size == 0) return;
  std::snprintf(buffer, size, "%s", kVersion);
}

void LoadIniDetails(void) {
  try {
    CommandAttach attach;
    if (attach.Attached("LoadIniDetails")) LoadIniDetailsInternal();
  } catch (...) {
    ZODI_LOG_INTERNAL_ERROR("LoadIniDetails");
  }
}

void RefreshCache(BYTE bump) {
  try {
    // A rebuild from a command thread goes the way of a message: it builds beside the current
    // generation, which the messages in flight keep until they leave it.
    if (bump != 0) {
      RefreshCacheInternal(bump);
      return;
    }
    CacheForMessage rebuild(NULLHANDLE);
  } catch (...) {
    ZODI_LOG_INTERNAL_ERROR("RefreshCache");
  }
}

void RefreshCacheNODB(BYTE bump) {
  try {
    CommandAttach attach;
    if (!attach.Attached("RefreshCacheNODB")) return;
    UniqueDb db;
    if (OpenZozaDatabase(db.out()) != NOERROR) {
      std::fputs("Failed to open the zoza database!\n", stdout);
      std::fflush(stdout);
      return;
    }
    LogLine(1, "Cache will be reloaded on next pass", 0, 0);
    RefreshCache(bump);
  } catch (...) {
    ZODI_LOG_INTERNAL_ERROR("RefreshCacheNODB");
  }
}

namespace {
// Commands of the local-signature and user-view work, which this version does not carry yet.
BYTE NotAvailable(const char* command) {
  LogLine(1, "%s: command not available in this version", 0, 0, command);
  return 0;
}
}  // namespace

BYTE GenerateLocalSignatures(const char* /*command*/, WORD /*length*/) {
  try {
    CommandAttach attach;
    return NotAvailable("GenerateLocalSignatures");
  } catch (...) {
    ZODI_LOG_INTERNAL_ERROR("GenerateLocalSignatures");
    return 0;
  }
}

BYTE DisableUserSignature(const char* /*group*/, WORD /*length*/) {
  try {
    CommandAttach attach;
    return NotAvailable("DisableUserSignature");
  } catch (...) {
    ZODI_LOG_INTERNAL_ERROR("DisableUserSignature");
    return 0;
  }
}

BYTE iNotesHTMLPlain(const char* /*group*/, WORD /*length*/) {
  try {
    CommandAttach attach;
    return NotAvailable("iNotesHTMLPlain");
  } catch (...) {
    ZODI_LOG_INTERNAL_ERROR("iNotesHTMLPlain");
    return 0;
  }
}

BYTE ExportSignaturesToFileSystem(const char* /*group*/, WORD /*length*/, const char* /*target*/,
                                  WORD /*target_length*/) {
  // Runs without attaching, as the export always has.
  try {
    return NotAvailable("ExportSignaturesToFileSystem");
  } catch (...) {
    return 0;
  }
}

BYTE BuildUserView(const char* name, WORD mode) {
  try {
    CommandAttach attach;
    if (!attach.Attached("BuildUserView")) return 0;
    return BuildUserViewInternal(name, mode);
  } catch (...) {
    ZODI_LOG_INTERNAL_ERROR("BuildUserView");
    return 0;
  }
}
