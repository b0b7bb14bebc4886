#include "session/webrtc_commands.h"

#include <gtest/gtest.h>

#include "platform/strict_json.h"
#include "shell/shell_app.h"

namespace session {
namespace {

using framework::Json;
using shell::show;

Json body(std::string_view text) {
  return parse_json_strict(text).value();
}

TEST(WebRtcCommands, ConfigStatesAndRoles) {
  shell::ShellApp app;
  ASSERT_EQ(show(app.call("init_webrtc", Json{{"isHost", true}})), "ok null");
  const auto config = app.call("get_webrtc_config");
  ASSERT_TRUE(config.ok);
  const Json c = std::get<Json>(config.reply);
  EXPECT_EQ(c["ice_servers"].size(), 1u);
  EXPECT_TRUE(c["ice_servers"][0]["username"].is_null());
  EXPECT_EQ(show(app.call("create_webrtc_answer")), "error Only client can create answer");

  ASSERT_EQ(
      show(app.call("update_webrtc_connection_state", body(R"({"state":{"Connected":null}})"))),
      "ok null");
  ASSERT_EQ(show(app.call("update_webrtc_ice_state", Json{{"state", "Completed"}})), "ok null");
  EXPECT_EQ(show(app.call("get_webrtc_connection_state")), R"(ok "Connected")");
  EXPECT_EQ(show(app.call("is_webrtc_connected")), "ok false");
  EXPECT_EQ(show(app.call("update_webrtc_ice_state", Json{{"state", "Done"}})),
            "error invalid args `state` for command `update_webrtc_ice_state`: unknown variant "
            "`Done`, expected one of `New`, `Checking`, `Connected`, `Completed`, `Failed`, "
            "`Disconnected`, `Closed`");
  EXPECT_EQ(show(app.call("get_webrtc_ice_state")), R"(ok "Completed")");

  ASSERT_EQ(show(app.call("update_turn_servers",
                          Json{{"username", "u"}, {"credential", "c"}, {"urls", {"turn:a"}}})),
            "ok null");
  ASSERT_EQ(show(app.call("update_turn_servers",
                          Json{{"username", "u"}, {"credential", "c"}, {"urls", {"turn:b"}}})),
            "ok null");
  EXPECT_EQ(std::get<Json>(app.call("get_webrtc_config").reply)["ice_servers"].size(), 3u);
  EXPECT_EQ(
      show(app.call("get_webrtc_stats")),
      R"(ok {"bytes_sent":0,"bytes_received":0,"packets_sent":0,"packets_received":0,"candidate_pairs":[]})");
  EXPECT_EQ(show(app.call("close_webrtc")), "ok null");
  EXPECT_EQ(show(app.call("get_webrtc_ice_state")), R"(ok "Closed")");
}

TEST(WebRtcCommands, RefusedConfigLeavesTheStateAsItWas) {
  shell::ShellApp app;
  ASSERT_EQ(show(app.call("init_webrtc", Json{{"isHost", false}})), "ok null");
  ASSERT_EQ(show(app.call("set_webrtc_data_channel_ready", Json{{"ready", true}})), "ok null");
  struct Case {
    std::string_view name;
    std::string_view text;  // the page's body, parsed as the bridge parses it
    std::string want;
  };
  const Case kCases[] = {
      {"config array of three", R"({"isHost":true,"config":[[],"All","MaxBundle"]})",
       "error invalid args `config` for command `init_webrtc`: invalid length 3, expected struct "
       "RtcConfig with 4 elements"},
      {"missing isHost", R"({"config":null})",
       "error command init_webrtc missing required key isHost"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(show(app.call("init_webrtc", body(c.text))), c.want);
    EXPECT_EQ(show(app.call("is_webrtc_data_channel_ready")), "ok true");
    EXPECT_EQ(show(app.call("create_webrtc_offer")), "error Only host can create offer");
  }
  // A key given twice never reaches the command: the one strict parser refuses the body.
  EXPECT_EQ(parse_json_strict(R"({"isHost":true,"isHost":false})").error().text,
            "duplicate field `isHost`");
}

}  // namespace
}  // namespace session
