#include "extmngr/stats.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "extmngr/entry.h"
#include "platform/addin/stats.h"
#include "platform/text/translate.h"

namespace zodi {
using namespace platform;

namespace {

// Index i is the counter of the result code kCodes[i]; index 0 counts every message.
constexpr const char* kCounters[kStatCount] = {
    "Total",  "Unknown", "Processed",    "NoConfig",    "NotInternal",
    "Sealed", "Signed",  "GlobalFilter", "OtherServer", "Error"};
constexpr int kCodes[kStatCount] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 99};
constexpr WORD kStatFlags = ST_UNIQUE | ST_ADDITIVE;

void Add(const char* name, int32_t value) {
  // Counting never stops a message; the statistics table refuses only malformed names.
  (void)StatUpdate(kStatFacility, name, kStatFlags, VT_LONG, &value);
}

void AddBoth(int index, int32_t value) {
  Add(State().statNames[index], value);
  Add(kCounters[index], value);
}

}  // namespace

void RegisterStatistics() {
  ProcessState& state = State();
  for (int i = 0; i < kStatCount; ++i) {
    std::string native = std::string("Processes.") + state.taskTitle + "." + kCounters[i];
    std::string lmbcs = Utf8ToLmbcs(native);
    std::memset(state.statNames[i], 0, sizeof state.statNames[i]);
    std::memcpy(state.statNames[i], lmbcs.data(),
                std::min(lmbcs.size(), sizeof state.statNames[i] - 1));
  }
  for (int i = 0; i < kStatCount; ++i) AddBoth(i, 0);
}

void DeleteStatistics() {
  // A counter already gone is as good as deleted.
  for (int i = 0; i < kStatCount; ++i) (void)StatDelete(kStatFacility, State().statNames[i]);
}

void UpdateStatistics(int resultCode) {
  AddBoth(0, 1);
  for (int i = 1; i < kStatCount; ++i) {
    if (kCodes[i] == resultCode) {
      AddBoth(i, 1);
      break;
    }
  }
}

}  // namespace zodi
