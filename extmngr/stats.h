// Server statistics under the facility "VMS": one counter per message result code plus "Total",
// each under its plain name and under "Processes.<task title>.<name>".
//
// Thread-safe: the platform's counters add atomically.
#pragma once

namespace zodi {

inline constexpr char kStatFacility[] = "VMS";

void RegisterStatistics();
void DeleteStatistics();
void UpdateStatistics(int resultCode);

}  // namespace zodi
