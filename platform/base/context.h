// The process-wide platform context: the server data directory that every database path is
// relative to, and a small fault-injection switch that lets tests reach failure paths ("fail the
// next open of this database with this STATUS") without mocking whole components.
//
// PlatformInit must be called before any other platform call and PlatformTerm after the last one.
// Both are meant for the host's main thread; everything else here is thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform {

// Starts the platform on a server data directory (which must exist). Calling it again with
// another directory re-targets the process (tests do this); open handles must be closed first.
[[nodiscard]] STATUS PlatformInit(const std::filesystem::path& data_dir);

// Ends the process's use of the platform: raises the termination notification to registered
// extension hooks, closes pooled database connections and forgets the data directory.
void PlatformTerm();

bool PlatformIsInitialized();

// The absolute, normalised data directory (empty before PlatformInit).
std::filesystem::path DataDirectory();

// Resolves a database path relative to the data directory. Absolute paths are accepted only when
// they lie inside it; ".." components that leave it, NUL bytes and empty paths are refused.
// Backslashes are accepted as separators (paths written by administrators on other systems).
[[nodiscard]] STATUS ResolveDataPath(std::string_view relative, std::filesystem::path* out);

// Code that runs at PlatformTerm, registered by components that keep process-wide state. Handlers
// run by phase (kTermNotify first: hooks may still use databases; kTermRelease last: connection
// pools), and within a phase in order of registration. Registering twice has no effect.
enum TermPhase { kTermNotify = 0, kTermNormal = 1, kTermRelease = 2 };
void RegisterTermHandler(void (*handler)(), TermPhase phase = kTermNormal);

// ---- fault injection (tests) ----
// Arms a fault: the next `count` calls of the operation `point` whose target contains `target`
// (case-insensitive; empty matches all) fail with `status`. Points are named after the
// operation: "NSFDbOpen", "NSFNoteUpdate", "NSFNoteOpen", "NSFDbWriteObject", ...
void InjectFault(std::string_view point, std::string_view target, STATUS status, int count = 1);
// Arms an allocation failure: the next `count` calls of `point` on `target` throw std::bad_alloc,
// as an operation does when memory runs out, so that callers' exception paths can be tested.
void InjectOutOfMemory(std::string_view point, std::string_view target, int count = 1);
void ClearFaults();
// Called by the operations themselves: the armed status for this call, or NOERROR (throws
// std::bad_alloc for an armed allocation failure).
[[nodiscard]] STATUS TakeFault(std::string_view point, std::string_view target);

}  // namespace platform
