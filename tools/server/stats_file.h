// The server's statistics across runs. Each `zoza` run is one short-lived server process whose
// statistics live in memory (platform/addin/stats.h); before it ends, the run adds them to the
// statistics file of the data directory, so that `zoza stats` shows what the server counted
// over all runs, as a long-running server would.
//
// File: <data dir>/stats.txt, one "Facility.Name = value" line per statistic, sorted. Counters
// (whole numbers) add up; other values are replaced. Runs in several processes at once are
// serialised by a lock on the file.
#pragma once

#include <map>
#include <string>

#include "platform/base/types.h"

namespace zoza::server {

// Adds this process's statistics (a listing as platform::StatQuery gives it) to the file.
platform::STATUS MergeStatisticsIntoFile(const std::string& listing);
// What changed from listing `before` to listing `now`: whole numbers by how much they grew, other
// values as they now are; the unchanged are left out. A process that adds its statistics to the
// file more than once (a resident server, every minute) adds this each time after the first.
std::string ListingSince(const std::string& before, const std::string& now);
// The file's statistics, by "Facility.Name"; an absent file gives none.
platform::STATUS ReadStatisticsFile(std::map<std::string, std::string>* out);
// Removes the file.
platform::STATUS ResetStatisticsFile();

}  // namespace zoza::server
