// The entry points of the extension library (libzodi.so) as the server and the tools see them:
// C linkage, fixed names, plain C argument types. The host (tools/host) resolves them by name
// with these signatures; nothing else of the extension is visible outside the library.
//
// Threads: EMHandlerProc is called on any server thread, several at once. The commands are
// meant for one caller at a time per process (a console thread, a tool's main thread).
#pragma once

#include "platform/base/types.h"
#include "platform/em/em.h"

#define ZODI_EXPORT extern "C" __attribute__((visibility("default")))

// Called once by the extension host in every task that loads the library: the task gate, then the
// hook registration. 0 when the task carries no hooks or all hooks registered, 1 when a
// registration failed (the hooks that did register stay registered).
ZODI_EXPORT platform::STATUS MainEntryPoint(void);

// The one callback of every hook. Always lets the server go on (ERR_EM_CONTINUE).
ZODI_EXPORT platform::STATUS EMHandlerProc(platform::EMRECORD* record);

// Whether another process (a server task) holds the shared block: 1 or 0.
ZODI_EXPORT int IsLoaded(void);

// Writes the version text into buffer (at most size - 1 bytes and a NUL).
ZODI_EXPORT void GetVersionString(char* buffer, platform::WORD size);

// Re-reads VXeSigLogLevel into the logging switches.
ZODI_EXPORT void LoadIniDetails(void);

// bump != 0 asks every process to rebuild its signature cache; 0 rebuilds this process's cache
// when it is missing or stale. RefreshCacheNODB does the same after attaching the calling process
// (for a console program); RefreshCache expects the process to be attached already.
ZODI_EXPORT void RefreshCache(platform::BYTE bump);
ZODI_EXPORT void RefreshCacheNODB(platform::BYTE bump);

// Local-signature and user-view commands. Each returns 1 on success, 0 on failure.
ZODI_EXPORT platform::BYTE GenerateLocalSignatures(const char* command, platform::WORD length);
ZODI_EXPORT platform::BYTE DisableUserSignature(const char* group, platform::WORD length);
ZODI_EXPORT platform::BYTE iNotesHTMLPlain(const char* group, platform::WORD length);
ZODI_EXPORT platform::BYTE ExportSignaturesToFileSystem(const char* group, platform::WORD length,
                                                        const char* target,
                                                        platform::WORD target_length);
ZODI_EXPORT platform::BYTE BuildUserView(const char* name, platform::WORD mode);

namespace zodi {
// The signatures above as pointer types, for hosts that resolve the entry points by name.
using MainEntryPointFn = platform::STATUS (*)();
using EMHandlerProcFn = platform::STATUS (*)(platform::EMRECORD*);
using IsLoadedFn = int (*)();
using GetVersionStringFn = void (*)(char*, platform::WORD);
using LoadIniDetailsFn = void (*)();
using RefreshCacheFn = void (*)(platform::BYTE);
using CommandFn = platform::BYTE (*)(const char*, platform::WORD);
using ExportSignaturesFn = platform::BYTE (*)(const char*, platform::WORD, const char*,
                                              platform::WORD);
using BuildUserViewFn = platform::BYTE (*)(const char*, platform::WORD);
}  // namespace zodi
