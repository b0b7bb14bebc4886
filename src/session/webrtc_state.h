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

#include "platform/json_codec.h"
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
  WebRtcStore() = default;
  // Only while registering, before any other thread can reach it; the lock is not moved.
  WebRtcStore(WebRtcStore&& other) noexcept : state_(std::move(other.state_)) {}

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

}  // namespace session

// JSON forms: structures as objects with their keys in declaration order (also read from an array
// of their values in that order), enumerations by their names.
template <>
struct jsonio::Enum<session::IceTransportPolicy> {
  using E = session::IceTransportPolicy;
  static constexpr std::array kVariants = {variant("All", E::All), variant("Relay", E::Relay),
                                           variant("Public", E::Public)};
};
template <>
struct jsonio::Enum<session::BundlePolicy> {
  using E = session::BundlePolicy;
  static constexpr std::array kVariants = {variant("Balanced", E::Balanced),
                                           variant("MaxCompat", E::MaxCompat),
                                           variant("MaxBundle", E::MaxBundle)};
};
template <>
struct jsonio::Enum<session::RtcpMuxPolicy> {
  using E = session::RtcpMuxPolicy;
  static constexpr std::array kVariants = {variant("Negotiate", E::Negotiate),
                                           variant("Require", E::Require)};
};
template <>
struct jsonio::Enum<session::PeerConnectionState> {
  using E = session::PeerConnectionState;
  static constexpr std::array kVariants = {variant("New", E::New),
                                           variant("Connecting", E::Connecting),
                                           variant("Connected", E::Connected),
                                           variant("Disconnected", E::Disconnected),
                                           variant("Failed", E::Failed),
                                           variant("Closed", E::Closed)};
};
template <>
struct jsonio::Enum<session::IceConnectionState> {
  using E = session::IceConnectionState;
  static constexpr std::array kVariants = {variant("New", E::New),
                                           variant("Checking", E::Checking),
                                           variant("Connected", E::Connected),
                                           variant("Completed", E::Completed),
                                           variant("Failed", E::Failed),
                                           variant("Disconnected", E::Disconnected),
                                           variant("Closed", E::Closed)};
};
template <>
struct jsonio::Struct<session::IceServer> {
  using S = session::IceServer;
  static constexpr std::string_view kName = "IceServer";
  static constexpr auto kFields =
      std::tuple{field("urls", &S::urls), field("username", &S::username),
                 field("credential", &S::credential)};
};
template <>
struct jsonio::Struct<session::RtcConfig> {
  using S = session::RtcConfig;
  static constexpr std::string_view kName = "RtcConfig";
  static constexpr auto kFields = std::tuple{
      field("ice_servers", &S::ice_servers),
      field("ice_transport_policy", &S::ice_transport_policy),
      field("bundle_policy", &S::bundle_policy), field("rtcp_mux_policy", &S::rtcp_mux_policy)};
};
template <>
struct jsonio::Struct<session::CandidatePairStats> {
  using S = session::CandidatePairStats;
  static constexpr std::string_view kName = "CandidatePairStats";
  static constexpr auto kFields = std::tuple{field("local_candidate", &S::local_candidate),
                                             field("remote_candidate", &S::remote_candidate),
                                             field("state", &S::state),
                                             field("packets_sent", &S::packets_sent),
                                             field("packets_received", &S::packets_received),
                                             field("bytes_sent", &S::bytes_sent),
                                             field("bytes_received", &S::bytes_received),
                                             field("priority", &S::priority)};
};
template <>
struct jsonio::Struct<session::WebRtcStats> {
  using S = session::WebRtcStats;
  static constexpr std::string_view kName = "WebRtcStats";
  static constexpr auto kFields = std::tuple{
      field("bytes_sent", &S::bytes_sent), field("bytes_received", &S::bytes_received),
      field("packets_sent", &S::packets_sent), field("packets_received", &S::packets_received),
      field("candidate_pairs", &S::candidate_pairs)};
};
