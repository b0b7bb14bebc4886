#include "session/webrtc_state.h"

#include <type_traits>

#include "platform/log.h"

namespace session {
namespace {

constexpr std::string_view kLog = "tessaline_pro::webrtc";

const char* bool_text(bool b) {
  return b ? "true" : "false";
}

void log_connection_state(PeerConnectionState s) {
  hostlog::info(kLog, "WebRTC connection state changed: {}", name_of(s));
}
void log_ice_state(IceConnectionState s) {
  hostlog::info(kLog, "ICE connection state changed: {}", name_of(s));
}

// Runs `f` on the state under the lock, or fails when there is none yet. `f` returns T, or a
// Result<T> for operations that can refuse.
template <class T, class F>
Result<T> with_state(std::mutex& mu, std::optional<WebRtcState>& state, F&& f) {
  std::lock_guard lock(mu);
  if (!state) return fail(std::string(kWebRtcNotInitialized));
  if constexpr (std::is_void_v<T>) {
    f(*state);
    return {};
  } else {
    return f(*state);
  }
}

}  // namespace

const std::string_view kSdpSkeleton =
    "v=0\r\n"
    "o=- 0 0 IN IP4 127.0.0.1\r\n"
    "s=Tessaline Pro\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "a=msid-semantic: WMS\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF\r\n"
    "a=rtcp-mux\r\n"
    "a=recvonly";

std::string_view name_of(PeerConnectionState s) {
  switch (s) {
    case PeerConnectionState::New:
      return "New";
    case PeerConnectionState::Connecting:
      return "Connecting";
    case PeerConnectionState::Connected:
      return "Connected";
    case PeerConnectionState::Disconnected:
      return "Disconnected";
    case PeerConnectionState::Failed:
      return "Failed";
    case PeerConnectionState::Closed:
      return "Closed";
  }
  return "?";
}

std::string_view name_of(IceConnectionState s) {
  switch (s) {
    case IceConnectionState::New:
      return "New";
    case IceConnectionState::Checking:
      return "Checking";
    case IceConnectionState::Connected:
      return "Connected";
    case IceConnectionState::Completed:
      return "Completed";
    case IceConnectionState::Failed:
      return "Failed";
    case IceConnectionState::Disconnected:
      return "Disconnected";
    case IceConnectionState::Closed:
      return "Closed";
  }
  return "?";
}

RtcConfig default_rtc_config() {
  return RtcConfig{{IceServer{{"stun:stun.l.google.com:19302"}, std::nullopt, std::nullopt}},
                   IceTransportPolicy::All,
                   BundlePolicy::MaxBundle,
                   RtcpMuxPolicy::Require};
}

void WebRtcStore::init(bool is_host, std::optional<RtcConfig> config) {
  std::lock_guard lock(mu_);
  WebRtcState fresh;
  fresh.config = config ? std::move(*config) : default_rtc_config();
  fresh.is_host = is_host;
  state_ = std::move(fresh);
  hostlog::info(kLog, "WebRTC initialized, is_host: {}", bool_text(is_host));
}

Result<RtcConfig> WebRtcStore::config() {
  return with_state<RtcConfig>(mu_, state_, [](WebRtcState& s) { return s.config; });
}

Result<void> WebRtcStore::update_turn_servers(std::string username, std::string credential,
                                              std::vector<std::string> urls) {
  return with_state<void>(mu_, state_, [&](WebRtcState& s) {
    s.config.ice_servers.push_back(
        IceServer{std::move(urls), std::move(username), std::move(credential)});
    hostlog::info(kLog, "TURN servers updated");
  });
}

Result<void> WebRtcStore::set_session(std::string session_id) {
  return with_state<void>(mu_, state_,
                          [&](WebRtcState& s) { s.session_id = std::move(session_id); });
}

Result<std::string> WebRtcStore::create_offer() {
  return with_state<std::string>(mu_, state_, [](WebRtcState& s) -> Result<std::string> {
    if (!s.is_host) return fail("Only host can create offer");
    return std::string(kSdpSkeleton);
  });
}

Result<std::string> WebRtcStore::create_answer() {
  return with_state<std::string>(mu_, state_, [](WebRtcState& s) -> Result<std::string> {
    if (s.is_host) return fail("Only client can create answer");
    return std::string(kSdpSkeleton);
  });
}

Result<std::string> WebRtcStore::connection_state() {
  return with_state<std::string>(
      mu_, state_, [](WebRtcState& s) { return std::string(name_of(s.connection_state)); });
}

Result<void> WebRtcStore::update_connection_state(PeerConnectionState state) {
  return with_state<void>(mu_, state_, [&](WebRtcState& s) {
    log_connection_state(state);
    s.connection_state = state;
  });
}

Result<std::string> WebRtcStore::ice_state() {
  return with_state<std::string>(mu_, state_,
                                 [](WebRtcState& s) { return std::string(name_of(s.ice_state)); });
}

Result<void> WebRtcStore::update_ice_state(IceConnectionState state) {
  return with_state<void>(mu_, state_, [&](WebRtcState& s) {
    log_ice_state(state);
    s.ice_state = state;
  });
}

Result<void> WebRtcStore::set_data_channel_ready(bool ready) {
  return with_state<void>(mu_, state_, [&](WebRtcState& s) {
    s.data_channel_ready = ready;
    hostlog::info(kLog, "Data channel ready: {}", bool_text(ready));
  });
}

Result<bool> WebRtcStore::is_connected() {
  return with_state<bool>(mu_, state_, [](WebRtcState& s) {
    return s.connection_state == PeerConnectionState::Connected &&
           s.ice_state == IceConnectionState::Connected;
  });
}

Result<bool> WebRtcStore::is_data_channel_ready() {
  return with_state<bool>(mu_, state_, [](WebRtcState& s) { return s.data_channel_ready; });
}

Result<WebRtcStats> WebRtcStore::stats() {
  return with_state<WebRtcStats>(mu_, state_, [](WebRtcState& s) { return s.stats; });
}

Result<void> WebRtcStore::close() {
  return with_state<void>(mu_, state_, [](WebRtcState& s) {
    s.connection_state = PeerConnectionState::Closed;
    log_connection_state(s.connection_state);
    s.ice_state = IceConnectionState::Closed;
    log_ice_state(s.ice_state);
    hostlog::info(kLog, "WebRTC connection closed");
  });
}

}  // namespace session
