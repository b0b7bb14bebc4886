#include "session/webrtc_state.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/strict_json.h"

namespace session {
namespace {

TEST(WebRtcStoreTest, EveryOperationBeforeInitFailsAndChangesNothing) {
  WebRtcStore store;
  const std::pair<std::string_view, std::function<Error()>> kOps[] = {
      {"config", [&] { return store.config().error(); }},
      {"turn", [&] { return store.update_turn_servers("u", "c", {"turn:x"}).error(); }},
      {"session", [&] { return store.set_session("s").error(); }},
      {"offer", [&] { return store.create_offer().error(); }},
      {"answer", [&] { return store.create_answer().error(); }},
      {"connection", [&] { return store.connection_state().error(); }},
      {"update connection",
       [&] { return store.update_connection_state(PeerConnectionState::Connected).error(); }},
      {"ice", [&] { return store.ice_state().error(); }},
      {"update ice", [&] { return store.update_ice_state(IceConnectionState::Checking).error(); }},
      {"channel", [&] { return store.set_data_channel_ready(true).error(); }},
      {"connected", [&] { return store.is_connected().error(); }},
      {"channel ready", [&] { return store.is_data_channel_ready().error(); }},
      {"stats", [&] { return store.stats().error(); }},
      {"close", [&] { return store.close().error(); }},
  };
  for (const auto& [name, op] : kOps) {
    SCOPED_TRACE(name);
    EXPECT_EQ(op().text, kWebRtcNotInitialized);
  }
}

TEST(WebRtcStoreTest, DefaultConfigAndFreshState) {
  WebRtcStore store;
  store.init(true, std::nullopt);
  const RtcConfig config = store.config().value();
  ASSERT_EQ(config.ice_servers.size(), 1u);
  ASSERT_EQ(config.ice_servers[0].urls.size(), 1u);
  EXPECT_TRUE(config.ice_servers[0].urls[0].starts_with("stun:"));
  EXPECT_TRUE(config.ice_servers[0].urls[0].ends_with(":19302"));
  EXPECT_EQ(config.ice_servers[0].username, std::nullopt);
  EXPECT_EQ(config.ice_servers[0].credential, std::nullopt);
  EXPECT_EQ(config.ice_transport_policy, IceTransportPolicy::All);
  EXPECT_EQ(config.bundle_policy, BundlePolicy::MaxBundle);
  EXPECT_EQ(config.rtcp_mux_policy, RtcpMuxPolicy::Require);
  EXPECT_EQ(store.connection_state().value(), "New");
  EXPECT_EQ(store.ice_state().value(), "New");
  EXPECT_FALSE(store.is_data_channel_ready().value());
  EXPECT_EQ(store.stats().value(), WebRtcStats{});
}

TEST(WebRtcStoreTest, OfferAndAnswerFollowTheRole) {
  struct Case {
    bool is_host;
    std::string_view offer_error;
    std::string_view answer_error;
  };
  for (const Case c : {Case{true, "", "Only client can create answer"},
                       Case{false, "Only host can create offer", ""}}) {
    SCOPED_TRACE(c.is_host);
    WebRtcStore store;
    store.init(c.is_host, std::nullopt);
    auto offer = store.create_offer();
    auto answer = store.create_answer();
    EXPECT_EQ(offer ? *offer : offer.error().text,
              c.offer_error.empty() ? kSdpSkeleton : c.offer_error);
    EXPECT_EQ(answer ? *answer : answer.error().text,
              c.answer_error.empty() ? kSdpSkeleton : c.answer_error);
  }
}

TEST(WebRtcStoreTest, SkeletonHasTenLinesAndNoFinalLineEnd) {
  std::size_t breaks = 0;
  for (std::size_t at = kSdpSkeleton.find("\r\n"); at != std::string_view::npos;
       at = kSdpSkeleton.find("\r\n", at + 2)) {
    ++breaks;
  }
  EXPECT_EQ(breaks, 9u);
  EXPECT_TRUE(kSdpSkeleton.ends_with("a=recvonly"));
}

TEST(WebRtcStoreTest, ConnectedNeedsBothStatesConnected) {
  struct Case {
    PeerConnectionState pc;
    IceConnectionState ice;
    bool want;
  };
  const Case kCases[] = {
      {PeerConnectionState::Connected, IceConnectionState::Connected, true},
      {PeerConnectionState::Connected, IceConnectionState::Completed, false},
      {PeerConnectionState::Connecting, IceConnectionState::Connected, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(name_of(c.ice));
    WebRtcStore store;
    store.init(false, std::nullopt);
    ASSERT_TRUE(store.update_connection_state(c.pc));
    ASSERT_TRUE(store.update_ice_state(c.ice));
    EXPECT_EQ(store.is_connected().value(), c.want);
  }
}

TEST(WebRtcStoreTest, TurnUpdatesAppend) {
  WebRtcStore store;
  store.init(true, std::nullopt);
  ASSERT_TRUE(store.update_turn_servers("u1", "c1", {"turn:a"}));
  ASSERT_TRUE(store.update_turn_servers("u2", "c2", {"turn:b", "turns:b"}));
  const auto servers = store.config().value().ice_servers;
  ASSERT_EQ(servers.size(), 3u);
  EXPECT_EQ(servers[2], (IceServer{{"turn:b", "turns:b"}, "u2", "c2"}));
}

TEST(WebRtcStoreTest, CloseSetsBothStatesAndKeepsTheRest) {
  WebRtcStore store;
  RtcConfig config{{}, IceTransportPolicy::Relay, BundlePolicy::Balanced, RtcpMuxPolicy::Negotiate};
  store.init(true, config);
  ASSERT_TRUE(store.set_data_channel_ready(true));
  ASSERT_TRUE(store.close());
  EXPECT_EQ(store.connection_state().value(), "Closed");
  EXPECT_EQ(store.ice_state().value(), "Closed");
  EXPECT_EQ(store.config().value(), config);
  EXPECT_TRUE(store.is_data_channel_ready().value());
  ASSERT_TRUE(store.update_connection_state(PeerConnectionState::Connecting));
  EXPECT_EQ(store.connection_state().value(), "Connecting");
}

TEST(WebRtcStoreTest, InitStartsOver) {
  WebRtcStore store;
  store.init(true, std::nullopt);
  ASSERT_TRUE(store.set_data_channel_ready(true));
  ASSERT_TRUE(store.update_turn_servers("u", "c", {"turn:a"}));
  store.init(false, std::nullopt);
  EXPECT_FALSE(store.is_data_channel_ready().value());
  EXPECT_EQ(store.config().value(), default_rtc_config());
  EXPECT_TRUE(store.create_answer().has_value());
}

}  // namespace
}  // namespace session

namespace session {
namespace {

// What the page's JSON gives: parsed with the one strict parser, then read as the type.
template <class T>
std::string read_error(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return parsed.error().text;
  auto r = jsonio::read<T>(*parsed);
  return r ? std::string() : r.error();
}

TEST(WebRtcJsonTest, ConfigForms) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string want_error;  // empty: reads
  };
  const Case kCases[] = {
      {"object",
       R"({"ice_servers":[{"urls":["stun:a"],"x":1}],"ice_transport_policy":"Relay",
           "bundle_policy":{"Balanced":null},"rtcp_mux_policy":"Negotiate","extra":true})",
       ""},
      {"array of four", R"([[], "All", "MaxCompat", "Require"])", ""},
      {"server as array of three", R"([[[["turn:b"],"u","c"]], "All", "MaxCompat", "Require"])",
       ""},
      {"missing key",
       R"({"ice_servers":[],"ice_transport_policy":"All","bundle_policy":"MaxBundle"})",
       "missing field `rtcp_mux_policy`"},
      {"key given twice",
       R"({"ice_servers":[],"ice_servers":[],"ice_transport_policy":"All",
           "bundle_policy":"MaxBundle","rtcp_mux_policy":"Require"})",
       "duplicate field `ice_servers`"},
      {"array of three", R"([[], "All", "MaxBundle"])",
       "invalid length 3, expected struct RtcConfig with 4 elements"},
      {"server without urls", R"([[{"username":"u"}], "All", "MaxBundle", "Require"])",
       "missing field `urls`"},
      {"unknown policy", R"([[], "all", "MaxBundle", "Require"])",
       "unknown variant `all`, expected one of `All`, `Relay`, `Public`"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_error<RtcConfig>(c.text), c.want_error);
  }
}

TEST(WebRtcJsonTest, StateNamesAndObjectForm) {
  EXPECT_EQ(jsonio::read<PeerConnectionState>(jsonio::Json::parse(R"({"Connected":null})")),
            PeerConnectionState::Connected);
  EXPECT_EQ(jsonio::read<PeerConnectionState>(jsonio::Json("Connected")),
            PeerConnectionState::Connected);
  EXPECT_FALSE(jsonio::read<IceConnectionState>(jsonio::Json("connected")));
}

TEST(WebRtcJsonTest, DefaultConfigIsWrittenWithNullCredentials) {
  const auto json = jsonio::write(default_rtc_config());
  EXPECT_EQ(json.dump().substr(0, 14), R"({"ice_servers")");
  EXPECT_TRUE(json["ice_servers"][0]["username"].is_null());
  EXPECT_TRUE(json["ice_servers"][0]["credential"].is_null());
  EXPECT_EQ(json["ice_transport_policy"], "All");
  EXPECT_EQ(json["bundle_policy"], "MaxBundle");
  EXPECT_EQ(json["rtcp_mux_policy"], "Require");
}

}  // namespace
}  // namespace session
