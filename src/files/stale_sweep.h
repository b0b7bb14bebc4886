// Once per start, partial files nobody touched for seven days are deleted from the staging
// folder and the download folder; each folder where something went leaves one transfer-log line.
//
// A partial that an open write session holds (files/write_sessions.h) is never deleted.
//
// Thread: `start_stale_partial_sweep` starts one thread, "partial-sweep", that runs one pass.
#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"

namespace files {

class WriteSessions;

inline constexpr std::uint64_t kStaleAgeSeconds = 604'800;

// One pass over `folders` in order; answers how many files went in each.
std::vector<int> sweep_stale_partials(WriteSessions& sessions,
                                      const std::vector<std::string>& folders, Clock& clock);

// One pass over our own staging folder (files/transfer_names.h), reached without following
// anything another account put in the machine folder; nothing when we have none.
int sweep_stale_staging(WriteSessions& sessions, Clock& clock);

// Staging, then downloads, on a thread of its own; `sessions` lives as long as the process.
void start_stale_partial_sweep(WriteSessions& sessions);

}  // namespace files
