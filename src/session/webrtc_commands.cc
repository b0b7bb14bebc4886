#include "session/webrtc_commands.h"

#include "command/args.h"
#include "command/reply.h"
#include "session/webrtc_state.h"

namespace session {

void init_webrtc(framework::Invocation inv) {
  command::Args args(inv);
  auto* store = args.state<WebRtcStore>("store");
  if (!store) return;
  auto is_host = args.required<bool>("isHost");
  if (!is_host) return;
  auto config = args.optional<RtcConfig>("config");
  if (!config) return;
  store->init(*is_host, std::move(*config));
  command::reply(inv, nullptr);
}

void get_webrtc_config(framework::Invocation inv) {
  command::Args args(inv);
  auto* store = args.state<WebRtcStore>("store");
  if (!store) return;
  command::reply(inv, store->config());
}

void update_turn_servers(framework::Invocation inv) {
  command::Args args(inv);
  auto* store = args.state<WebRtcStore>("store");
  if (!store) return;
  auto username = args.required<std::string>("username");
  if (!username) return;
  auto credential = args.required<std::string>("credential");
  if (!credential) return;
  auto urls = args.required<std::vector<std::string>>("urls");
  if (!urls) return;
  command::reply(inv, store->update_turn_servers(std::move(*username), std::move(*credential),
                                                 std::move(*urls)));
}

void set_webrtc_session(framework::Invocation inv) {
  command::Args args(inv);
  auto* store = args.state<WebRtcStore>("store");
  if (!store) return;
  auto session_id = args.required<std::string>("sessionId");
  if (!session_id) return;
  command::reply(inv, store->set_session(std::move(*session_id)));
}

void create_webrtc_offer(framework::Invocation inv) {
  command::Args args(inv);
  auto* store = args.state<WebRtcStore>("store");
  if (!store) return;
  command::reply(inv, store->create_offer());
}

void create_webrtc_answer(framework::Invocation inv) {
  command::Args args(inv);
  auto* store = args.state<WebRtcStore>("store");
  if (!store) return;
  command::reply(inv, store->create_answer());
}

void get_webrtc_connection_state(framework::Invocation inv) {
  command::Args args(inv);
  auto* store = args.state<WebRtcStore>("store");
  if (!store) return;
  command::reply(inv, store->connection_state());
}

void update_webrtc_connection_state(framework::Invocation inv) {
  command::Args args(inv);
  auto* store = args.state<WebRtcStore>("store");
  if (!store) return;
  auto state = args.required<PeerConnectionState>("state");
  if (!state) return;
  command::reply(inv, store->update_connection_state(*state));
}

void get_webrtc_ice_state(framework::Invocation inv) {
  command::Args args(inv);
  auto* store = args.state<WebRtcStore>("store");
  if (!store) return;
  command::reply(inv, store->ice_state());
}

void update_webrtc_ice_state(framework::Invocation inv) {
  command::Args args(inv);
  auto* store = args.state<WebRtcStore>("store");
  if (!store) return;
  auto state = args.required<IceConnectionState>("state");
  if (!state) return;
  command::reply(inv, store->update_ice_state(*state));
}

void set_webrtc_data_channel_ready(framework::Invocation inv) {
  command::Args args(inv);
  auto* store = args.state<WebRtcStore>("store");
  if (!store) return;
  auto ready = args.required<bool>("ready");
  if (!ready) return;
  command::reply(inv, store->set_data_channel_ready(*ready));
}

void is_webrtc_connected(framework::Invocation inv) {
  command::Args args(inv);
  auto* store = args.state<WebRtcStore>("store");
  if (!store) return;
  command::reply(inv, store->is_connected());
}

void is_webrtc_data_channel_ready(framework::Invocation inv) {
  command::Args args(inv);
  auto* store = args.state<WebRtcStore>("store");
  if (!store) return;
  command::reply(inv, store->is_data_channel_ready());
}

void get_webrtc_stats(framework::Invocation inv) {
  command::Args args(inv);
  auto* store = args.state<WebRtcStore>("store");
  if (!store) return;
  command::reply(inv, store->stats());
}

void close_webrtc(framework::Invocation inv) {
  command::Args args(inv);
  auto* store = args.state<WebRtcStore>("store");
  if (!store) return;
  command::reply(inv, store->close());
}

}  // namespace session
