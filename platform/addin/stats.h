// Server statistics: named values by facility ("VMS.Total", "VMS.Processes.Router.Total"), kept
// per process, that administrators list and tests read back.
//
// A statistic is found by facility and name, compared case-insensitively (the spelling of the
// first update is kept for listings). An additive update of a long adds to it; any other update
// replaces the value. The table is emptied by PlatformTerm, so every platform run (and every test
// fixture) starts without statistics.
//
// Thread-safe and cheap: adding to an existing long counter takes only a shared lock and one
// atomic addition, so many threads may count messages at once.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform {

// Value types. The value pointer of StatUpdate points to an int32_t, a NUL-terminated text or a
// double respectively.
inline constexpr WORD VT_LONG = 1;
inline constexpr WORD VT_TEXT = 2;
inline constexpr WORD VT_NUMBER = 3;

// Update flags. ST_ADDITIVE makes a long (or number) update add to the current value. ST_UNIQUE
// is accepted and stored for callers that pass it (every statistic here belongs to one process
// anyway). The extension passes ST_UNIQUE | ST_ADDITIVE (3).
inline constexpr WORD ST_UNIQUE = 0x0001;
inline constexpr WORD ST_ADDITIVE = 0x0002;

// Creates or updates facility.name. A long adds with 32-bit wrap-around.
// Errors: ERR_INVALID_ARGUMENT (empty facility or name, null value, unknown type),
// ERR_STAT_TYPE (the statistic exists with another type; it is left unchanged).
[[nodiscard]] STATUS StatUpdate(std::string_view facility, std::string_view name, WORD flags,
                                WORD type, const void* value);

// Convenience forms of StatUpdate.
[[nodiscard]] STATUS StatUpdateLong(std::string_view facility, std::string_view name, WORD flags,
                                    int32_t value);
[[nodiscard]] STATUS StatUpdateText(std::string_view facility, std::string_view name,
                                    std::string_view text);

// Removes facility.name. ERR_NOT_FOUND when there is no such statistic.
[[nodiscard]] STATUS StatDelete(std::string_view facility, std::string_view name);

// One statistic's value.
struct StatValue {
  WORD type = 0;  // VT_LONG, VT_TEXT or VT_NUMBER
  WORD flags = 0;
  int32_t long_value = 0;
  double number_value = 0;
  std::string text_value;
  // The value as listed: a decimal long, a number with up to 15 significant digits, or the text.
  std::string ToString() const;
};

// Reads facility.name. ERR_NOT_FOUND when there is no such statistic.
[[nodiscard]] STATUS StatQueryValue(std::string_view facility, std::string_view name,
                                    StatValue* out);

// A printable listing: one line "Facility.Name = value\n" per statistic, sorted by facility and
// then by name (case-insensitively). With a facility, only that facility's statistics.
std::string StatQuery(std::string_view facility = {});

// Removes every statistic of this process.
void StatDeleteAll();

// The additive long updates that the calling thread makes while the tally is open: what one piece
// of work counted while other threads count at the same time (a server signing many messages at
// once tells each client what its own message was counted as). Opened and closed on one thread; a
// tally opened inside another takes that thread's updates until it closes.
class StatThreadTally {
 public:
  StatThreadTally();
  ~StatThreadTally();
  StatThreadTally(const StatThreadTally&) = delete;
  StatThreadTally& operator=(const StatThreadTally&) = delete;

  // What this thread added to facility.name meanwhile (names compared as StatUpdate compares
  // them); 0 when nothing.
  int64_t Added(std::string_view facility, std::string_view name) const;

 private:
  friend STATUS StatUpdate(std::string_view, std::string_view, WORD, WORD, const void*);
  StatThreadTally* outer_;
  std::map<std::string, int64_t> added_;
};

}  // namespace platform
