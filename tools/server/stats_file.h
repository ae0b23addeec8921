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
// The file's statistics, by "Facility.Name"; an absent file gives none.
platform::STATUS ReadStatisticsFile(std::map<std::string, std::string>* out);
// Removes the file.
platform::STATUS ResetStatisticsFile();

}  // namespace zoza::server
