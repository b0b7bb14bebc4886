// Whether this machine is an enrolled client station: one of the enrolment files that the
// supervisor writes exists in the machine data folder. Also the reader of the station's identity
// (client-station.json). Safe on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "framework/app_handle.h"

namespace supervisor {

// Raised by a true answer of is_client_station and by a completed enrolment or technician
// session; never lowered.
extern std::atomic<bool> g_client_station;

// A raised flag answers at once; a false answer is not remembered. An enrolment file counts as
// present when it is a regular file of root, or when the system will not describe it (access
// denied); a link, a FIFO or another user's file does not count (platform/machine_files.h).
bool is_client_station();

// The test itself on one folder, without the flag.
bool has_enrolment_file(const std::filesystem::path& folder);

// The shell's DevTools guard (shell/devtools_guard.h) as start-up hands it to the enrolment and
// technician-session commands, a managed state; they apply it once they have raised the flag.
struct DevtoolsGuard {
  void (*apply)(const framework::AppHandle& app) = nullptr;
};
// Raises the flag, then applies the application's managed guard, if any (the guard does nothing
// while the flag is down, hence the order).
void raise_and_lock(const framework::AppHandle& app);

// The content of client-station.json.
struct Identity {
  std::string machine_id;
  std::string client_id;
  std::string api_url;
  std::string signaling_url;
  std::string machine_token;
  std::uint64_t enrolled_at = 0;
  bool revoked = false;
};

// The uid whose enrolment files are believed: root (test builds: $TLP_SUPERVISOR_UID, as for the
// pipes).
unsigned supervisor_uid();

// The whole content of `file` when it is a regular file of the supervisor, reached without a
// link and writable by nobody else; nothing otherwise.
std::optional<std::string> read_supervisor_file(const std::filesystem::path& file);

// The identity in client-station.json of `folder`: one JSON object with the five texts
// machineId, clientId, apiUrl, signalingUrl, machineToken, the integer enrolledAt (0 to 2^64-1)
// and the optional boolean revoked; other members are skipped. Anything else, a byte-order mark
// included, or a file the supervisor did not write, gives nothing.
std::optional<Identity> parse_client_station_identity(std::string_view text);
std::optional<Identity> read_client_station_identity(const std::filesystem::path& folder);

}  // namespace supervisor
