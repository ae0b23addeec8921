#include "extmngr/settings.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "extmngr/shared_block.h"
#include "extmngr/view_reader.h"
#include "platform/addin/server.h"
#include "platform/base/settings.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

// Historic spellings kept on purpose (see extmngr/log.h): "CONVERTNULLSTOCRLF.-Internal Error. Out
// buffer to samell".
namespace zodi {
using namespace platform;

namespace {

// A server-document switch: at most 9 bytes, translated, on when its decimal value is 1 (so "1"
// is on; "0", "", "Yes" and "11" are off).
uint8_t ReadServerSwitch(NOTEHANDLE note, const char* item) {
  char raw[kSwitchBytes + 1] = {};
  WORD len = NSFItemGetText(note, item, raw, sizeof raw);
  char native[kSwitchBytes + 1] = {};
  OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, raw, len, native, kSwitchBytes);
  return std::strtol(native, nullptr, 10) == 1 ? 1 : 0;
}

uint32_t ReadServerLong(NOTEHANDLE note, const char* item, uint32_t fallback) {
  NUMBER value = 0;
  if (!NSFItemGetNumber(note, item, &value)) return fallback;
  return static_cast<uint32_t>(static_cast<long>(value));
}

// Copies the converted formula into the shared field in one write, so that another process
// reading it meanwhile sees the old or the new text rather than a cleared field.
void StoreFilterFormula(SharedBlock* block, const std::string& formula) {
  char staged[kFilterFormulaSize] = {};
  std::memcpy(staged, formula.data(), std::min(formula.size(), sizeof staged - 1));
  std::memcpy(block->FilterFormula, staged, sizeof staged);
}

}  // namespace

bool GetServerName(std::string* name) {
  return AddInGetServerName(name) == NOERROR;
}

std::string ZozaDatabasePath() {
  char path[kIniTextBuffer] = {};
  OSGetEnvironmentString("VXZozaDB", path, sizeof path);
  if (path[0] == '\0') std::strcpy(path, kDefaultZozaDb);
  return path;
}

STATUS OpenZozaDatabase(DBHANDLE* db) {
  return NSFDbOpen(ZozaDatabasePath(), db);
}

void LoadIniDetailsInternal() {
  try {
    SharedBlock* block = Block();
    if (block == nullptr) return;
    switch (OSGetEnvironmentInt("VXeSigLogLevel")) {
      case 0:
        block->logToDatabase = 0;
        block->debugOutput = 0;
        break;
      case 1:
        block->logToDatabase = 1;
        block->debugOutput = 0;
        break;
      case 2:
        block->logToDatabase = 0;
        block->debugOutput = 1;
        break;
      case 3:
        block->logToDatabase = 1;
        block->debugOutput = 1;
        break;
      default:
        break;
    }
  } catch (...) {
    ZODI_LOG_INTERNAL_ERROR("LoadIniDetails");
  }
}

void SetDefaultServerConfiguration() {
  SharedBlock* block = Block();
  if (block == nullptr) return;
  block->UseServerAccess = 0;
  block->AllowExternalUsers = 0;
  block->RestrictUserCache = 0;
  block->CacheGroupsAndUsers = 0;
  block->TimeStampEmails = 0;
  StoreFilterFormula(block, std::string());
  block->RefreshCacheInterval = 0;
  block->UserGroupRefreshCacheInterval = kDefaultUserGroupRefreshMinutes;
}

void GetServerConfiguration(DBHANDLE open_db) {
  UniqueDb opened;
  if (open_db == nullptr) {
    if (OpenZozaDatabase(opened.out()) != NOERROR) {
      SetDefaultServerConfiguration();
      return;
    }
    open_db = opened.get();
  }
  std::string server;
  if (!GetServerName(&server)) {
    LogLine(1, "GetServerConfiguration: failed to get server name - using defaults", 0, 0);
    SetDefaultServerConfiguration();
    return;
  }
  if (LoadServerConfiguration(open_db, Utf8ToLmbcs(server))) {
    LogLine(0, "GetServerConfiguration: loaded configuration for server", 0, 0);
    return;
  }
  if (LoadServerConfiguration(open_db, kDefaultServerKey)) {
    LogLine(0, "GetServerConfiguration: loaded Default configuration for server *", 0, 0);
    return;
  }
  SetDefaultServerConfiguration();
}

bool LoadServerConfiguration(DBHANDLE db, std::string_view key) {
  ViewReader view;
  STATUS st = view.Find(db, "ServerConfig");
  if (st != NOERROR) {
    LogLine(1, "LoadServerConfiguration-Failed to open server view", 0, st);
    return false;
  }
  if ((st = view.Open()) != NOERROR) {
    LogLine(1, "LoadServerConfiguration-Failed to open View collection", 0, st);
    return false;
  }
  std::vector<NOTEID> ids;
  st = view.ReadKey(key, &ids);
  if (st == ERR_VIEW_KEY_NOT_FOUND) {
    LogLine(0, "LoadServerConfiguration- failed to find server document", 0, 0);
    return false;
  }
  if (st != NOERROR) {
    LogLine(1, "LoadServerConfiguration- NifRead Failed", 0, st);
    return false;
  }
  if (ids.empty()) {
    LogLine(1, "LoadServerConfiguration-Invalid buffer on NifRead", 0, 0);
    return false;
  }
  UniqueNote note;
  if ((st = NSFNoteOpen(db, ids[0], 0, note.out())) != NOERROR) {
    LogLine(1, "LoadServerConfiguration-failed to open server document", 0, st);
    return false;
  }
  SharedBlock* block = Block();
  if (block == nullptr) return false;
  block->UseServerAccess = ReadServerSwitch(note.get(), "UseServerAccess");
  block->RestrictUserCache = ReadServerSwitch(note.get(), "RestrictUserCache");
  block->AllowExternalUsers = ReadServerSwitch(note.get(), "AllowExternalUsers");
  // The whole item is read: a formula longer than the shared field must be refused, not cut in
  // the middle of an expression. It stays LMBCS, as stored, all the way to the formula compiler.
  std::string raw = NSFItemGetTextString(note.get(), "FilterFormula").value_or(std::string());
  std::string formula;
  CONVERTNULLSTOCRLF(raw, &formula, kFilterFormulaSize - 1);
  StoreFilterFormula(block, formula);
  block->CacheGroupsAndUsers = ReadServerSwitch(note.get(), "CacheGroupsAndUsers");
  block->RefreshCacheInterval = ReadServerLong(note.get(), "RefreshCacheInterval", 0);
  block->UserGroupRefreshCacheInterval =
      ReadServerLong(note.get(), "UserGroupRefreshCacheInterval", kDefaultUserGroupRefreshMinutes);
  block->TimeStampEmails = ReadServerSwitch(note.get(), "TimeStampEmails");
  return true;
}

bool CONVERTNULLSTOCRLF(std::string_view in, std::string* out, size_t out_size) {
  out->clear();
  // The converted length is what must fit: each NUL grows by one byte. (Sizing for the worst
  // case, twice the input, would drop every formula longer than half the field.)
  size_t needed = in.size();
  for (char c : in) {
    if (c == '\0') ++needed;
  }
  if (needed > out_size) {
    LogLine(1, "CONVERTNULLSTOCRLF.-Internal Error. Out buffer to samell", 0, 0);
    return false;
  }
  out->reserve(needed);
  for (char c : in) {
    if (c == '\0') {
      out->append("\r\n");
    } else {
      out->push_back(c);
    }
  }
  return true;
}

}  // namespace zodi
