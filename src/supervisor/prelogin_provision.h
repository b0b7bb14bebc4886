// The pre-login host: the supervisor runs a host of its own before anyone logs on. This program
// only arms it, disarms it and asks whether it is armed (the marker prelogin-host.enable that the
// supervisor keeps in the machine data folder). The configuration travels as one JSON text per
// connection on the supervisor's configuration pipe; the client-station operations use the same
// transport. None of the values passed through (machine token, secret, ICE servers) is stored,
// logged or checked here.
//
// Thread: the asynchronous runtime's blocking pool for the two requests; `get_prelogin_state` on
// the command thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/invocation.h"
#include "platform/json_codec.h"
#include "platform/result.h"
#include "supervisor_pipe/pipe_stream.h"

namespace supervisor {

inline constexpr std::string_view kPreloginMarker = "prelogin-host.enable";

struct PreloginConfig {
  std::string signaling_url;
  std::string jwt;
  std::string client_id;
  std::string api_url;
  std::optional<std::string> secret;
  std::optional<std::uint32_t> fps;
  std::optional<std::uint32_t> bitrate_kbps;
  std::optional<jsonio::Json> ice_servers;  // sent unchanged unless absent or null
};

// The arming request: {"arm":true,"config":{...},"secret":...}, compact, the keys of every object
// in ascending byte order.
std::string arming_request_json(const PreloginConfig& config);
// {"arm":false}
std::string disarming_request_json();

// One "PCQ1" frame with the text, one "PCR1" reply; status 0 is success (its text dropped), any
// other status fails with the reply's text.
Result<void> send_prelogin_config_request(supervisor_pipe::PipeConnector& connector,
                                          std::string_view json_text);

Result<void> send_prelogin_config(supervisor_pipe::PipeConnector& connector,
                                  const PreloginConfig& config);

// Whether the supervisor's marker exists as a file or a folder of its own; false also when it
// cannot be examined.
bool prelogin_marker_present(const std::filesystem::path& folder);

// Arguments `signalingUrl`, `jwt`, `clientId`, `apiUrl`, then optional `secret`, `fps`,
// `bitrateKbps`, `iceServers` → null.
void write_prelogin_config(framework::Invocation inv);
// No argument → null.
void disarm_prelogin_host(framework::Invocation inv);
// No argument → boolean; never fails.
void get_prelogin_state(framework::Invocation inv);

}  // namespace supervisor
