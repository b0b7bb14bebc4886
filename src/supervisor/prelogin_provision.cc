#include "supervisor/prelogin_provision.h"

#include <nlohmann/json.hpp>

#include "command/args.h"
#include "command/reply.h"
#include "platform/data_dirs.h"
#include "platform/machine_files.h"
#include "supervisor/client_station.h"
#include "supervisor_pipe/frame.h"
#include "supervisor_pipe/pipe_client.h"
#include "supervisor_pipe/supervisor_link.h"
#include "supervisor_pipe/supervisor_reply.h"

namespace supervisor {

namespace {

// nlohmann's `json` keeps object keys in a std::map: ascending byte order, as the supervisor
// expects, at every depth (the ICE servers included).
using SortedJson = nlohmann::json;

}  // namespace

std::string arming_request_json(const PreloginConfig& config) {
  SortedJson host = {{"signaling_url", config.signaling_url},
                     {"jwt", config.jwt},
                     {"client_id", config.client_id},
                     {"api_url", config.api_url}};
  if (config.fps) host["fps"] = *config.fps;
  if (config.bitrate_kbps) host["bitrate_kbps"] = *config.bitrate_kbps;
  if (config.ice_servers && !config.ice_servers->is_null()) {
    host["ice_servers"] = SortedJson(*config.ice_servers);
  }
  SortedJson request = {{"arm", true}, {"config", std::move(host)}, {"secret", nullptr}};
  if (config.secret) request["secret"] = *config.secret;
  return request.dump();
}

std::string disarming_request_json() {
  return SortedJson{{"arm", false}}.dump();
}

Result<void> send_prelogin_config_request(supervisor_pipe::PipeConnector& connector,
                                          std::string_view json_text) {
  auto pipe =
      supervisor_pipe::open_supervisor_pipe(connector, supervisor_pipe::kPreloginConfigPolicy);
  if (!pipe) return std::unexpected(pipe.error());
  std::string request = "PCQ1";
  supervisor_pipe::append_text(request, json_text);
  auto reply = supervisor_pipe::exchange_status(**pipe, request, "PCR1");
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 0) return fail(std::move(reply->text));
  return {};
}

Result<void> send_prelogin_config(supervisor_pipe::PipeConnector& connector,
                                  const PreloginConfig& config) {
  return send_prelogin_config_request(connector, arming_request_json(config));
}

bool prelogin_marker_present(const std::filesystem::path& folder) {
  // The supervisor writes the marker: a file (or folder) of anyone else arms nothing.
  return machine_marker_set_by(folder / kPreloginMarker, supervisor::supervisor_uid());
}

void write_prelogin_config(framework::Invocation inv) {
  command::Args args(inv);
  PreloginConfig config;
  auto signaling_url = args.required<std::string>("signalingUrl");
  if (!signaling_url) return;
  auto jwt = args.required<std::string>("jwt");
  if (!jwt) return;
  auto client_id = args.required<std::string>("clientId");
  if (!client_id) return;
  auto api_url = args.required<std::string>("apiUrl");
  if (!api_url) return;
  auto secret = args.optional<std::string>("secret");
  if (!secret) return;
  auto fps = args.optional<std::uint32_t>("fps");
  if (!fps) return;
  auto bitrate_kbps = args.optional<std::uint32_t>("bitrateKbps");
  if (!bitrate_kbps) return;
  auto ice_servers = args.free_json("iceServers");
  if (!ice_servers) return;
  config.signaling_url = std::move(*signaling_url);
  config.jwt = std::move(*jwt);
  config.client_id = std::move(*client_id);
  config.api_url = std::move(*api_url);
  config.secret = std::move(*secret);
  config.fps = *fps;
  config.bitrate_kbps = *bitrate_kbps;
  config.ice_servers = std::move(*ice_servers);
  const auto* link = supervisor_pipe::supervisor_link(inv);
  if (link == nullptr) return;
  command::reply(inv, send_prelogin_config(*link->connector, config));
}

void disarm_prelogin_host(framework::Invocation inv) {
  const auto* link = supervisor_pipe::supervisor_link(inv);
  if (link == nullptr) return;
  command::reply(inv, send_prelogin_config_request(*link->connector, disarming_request_json()));
}

void get_prelogin_state(framework::Invocation inv) {
  command::reply(inv, prelogin_marker_present(get_machine_data_dir()));
}

}  // namespace supervisor
