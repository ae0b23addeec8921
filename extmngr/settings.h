// Settings: the configuration database's path, the logging switches from notes.ini, and the
// server configuration document copied into the shared block.
//
// Thread-safety: every function may run on any thread; the shared fields are written whole.
#pragma once

#include <string>
#include <string_view>

#include "extmngr/limits.h"
#include "platform/base/types.h"

namespace zodi {

inline constexpr char kDefaultZozaDb[] = "zoza.nsf";
inline constexpr char kDefaultServerKey[] = "*";

// The configuration database's path: notes.ini VXZozaDB, else zoza.nsf.
std::string ZozaDatabasePath();
// Opens ZozaDatabasePath(). The caller closes the handle.
platform::STATUS OpenZozaDatabase(platform::DBHANDLE* db);

// VXeSigLogLevel into the shared block's logging switches.
void LoadIniDetailsInternal();

// The server document for this server (else the "*" one, else the defaults) into the shared
// block. `open_db`: the configuration database when the caller has it open already (a cache build
// does), else it is opened here.
void GetServerConfiguration(platform::DBHANDLE open_db = nullptr);
bool LoadServerConfiguration(platform::DBHANDLE db, std::string_view key);
void SetDefaultServerConfiguration();

// NUL line separators to CR LF. Fails (empty output, a level-1 line) when the converted text does
// not fit `out_size` - 1 bytes.
bool CONVERTNULLSTOCRLF(std::string_view in, std::string* out, size_t out_size);

// The server's own name (native text); false when it cannot be obtained.
bool GetServerName(std::string* name);

}  // namespace zodi
