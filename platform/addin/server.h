// The server this process belongs to: its name, its mail domain, and the quit flag that long
// walks poll so that they end when the server shuts down.
//
// Name and domain are read from notes.ini (`ServerName`, `Domain`) at each call, so a change made
// by an administrator is seen at once. Thread-safe. AddInSetTerminate is also safe to call from a
// signal handler.
#pragma once

#include <string>

#include "platform/base/types.h"

namespace platform {

// The server's own name, as written in notes.ini `ServerName` (e.g. "CN=Mail1/O=Acme").
// ERR_NO_SERVER_NAME when the variable is absent or empty (name is then cleared);
// ERR_NOT_INITIALIZED before PlatformInit.
[[nodiscard]] STATUS AddInGetServerName(std::string* name);

// The server's mail domain, notes.ini `Domain`. ERR_NO_DOMAIN when absent or empty;
// ERR_NOT_INITIALIZED before PlatformInit.
[[nodiscard]] STATUS AddInGetServerDomain(std::string* domain);

// True once the server has been told to quit. Cheap: a single atomic load.
bool AddInShouldTerminate();

// Sets or clears the quit flag (the host sets it on SIGTERM or a console "quit"; tests clear it).
void AddInSetTerminate(bool terminate);

}  // namespace platform
