// The state of one WebRTC connection as a page reports it: ICE configuration, role, session id,
// connection and ICE states, data-channel readiness and statistics. Bookkeeping only: the
// program's peer connections live in the pages' own WebRTC stack, and nothing here opens a
// socket or contacts the configured servers.
//
// Thread: the command thread. The store's lock is held for the whole of each operation,
// including its log line.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace session {

enum class IceTransportPolicy { All, Relay, Public };
enum class BundlePolicy { Balanced, MaxCompat, MaxBundle };
enum class RtcpMuxPolicy { Negotiate, Require };
enum class PeerConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };
enum class IceConnectionState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };

std::string_view name_of(PeerConnectionState s);
std::string_view name_of(IceConnectionState s);

struct IceServer {
  std::vector<std::string> urls;
  std::optional<std::string> username;
  std::optional<std::string> credential;
  bool operator==(const IceServer&) const = default;
};

struct RtcConfig {
  std::vector<IceServer> ice_servers;
  IceTransportPolicy ice_transport_policy = IceTransportPolicy::All;
  BundlePolicy bundle_policy = BundlePolicy::MaxBundle;
  RtcpMuxPolicy rtcp_mux_policy = RtcpMuxPolicy::Require;
  bool operator==(const RtcConfig&) const = default;
};

struct CandidatePairStats {
  std::string local_candidate;
  std::string remote_candidate;
  std::string state;
  std::uint64_t packets_sent = 0;
  std::uint64_t packets_received = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  std::uint32_t priority = 0;
  bool operator==(const CandidatePairStats&) const = default;
};

struct WebRtcStats {
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t packets_sent = 0;
  std::uint64_t packets_received = 0;
  std::vector<CandidatePairStats> candidate_pairs;
  bool operator==(const WebRtcStats&) const = default;
};

// One public STUN server, All, MaxBundle, Require.
RtcConfig default_rtc_config();

// The fixed session description answered by the offer and answer commands.
extern const std::string_view kSdpSkeleton;

inline constexpr std::string_view kWebRtcNotInitialized = "WebRTC not initialized";

struct WebRtcState {
  RtcConfig config;
  WebRtcStats stats;
  std::optional<std::string> session_id;
  bool is_host = false;
  bool data_channel_ready = false;
  PeerConnectionState connection_state = PeerConnectionState::New;
  IceConnectionState ice_state = IceConnectionState::New;
};

// Absent until the first `init`; every other operation fails with "WebRTC not initialized"
// before that and changes nothing.
class WebRtcStore {
 public:
  void init(bool is_host, std::optional<RtcConfig> config);
  Result<RtcConfig> config();
  Result<void> update_turn_servers(std::string username, std::string credential,
                                   std::vector<std::string> urls);
  Result<void> set_session(std::string session_id);
  Result<std::string> create_offer();
  Result<std::string> create_answer();
  Result<std::string> connection_state();
  Result<void> update_connection_state(PeerConnectionState s);
  Result<std::string> ice_state();
  Result<void> update_ice_state(IceConnectionState s);
  Result<void> set_data_channel_ready(bool ready);
  Result<bool> is_connected();
  Result<bool> is_data_channel_ready();
  Result<WebRtcStats> stats();
  Result<void> close();

 private:
  std::mutex mu_;
  std::optional<WebRtcState> state_;
};

// The process's store.
WebRtcStore& webrtc_store();

}  // namespace session
