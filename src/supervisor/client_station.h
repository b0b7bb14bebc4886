// Whether this machine is an enrolled client station: one of the enrolment files that the
// supervisor writes exists in the machine data folder. Safe on any thread.
#pragma once

#include <atomic>
#include <filesystem>

namespace client_station {

// Raised by a true answer of is_client_station and by a completed enrolment or technician
// session; never lowered.
extern std::atomic<bool> g_client_station;

// A raised flag answers at once; a false answer is not remembered. An enrolment file counts as
// present when it is a regular file of root, or when the system will not describe it (access
// denied); a link, a FIFO or another user's file does not count (platform/machine_files.h).
bool is_client_station();

// The test itself on one folder, without the flag.
bool has_enrolment_file(const std::filesystem::path& folder);

}  // namespace client_station
