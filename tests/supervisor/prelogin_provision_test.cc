#include "supervisor/prelogin_provision.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "supervisor_pipe/testing/fake_pipe.h"
#include "supervisor_pipe/testing/frame_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace supervisor {
namespace {

using frame_bytes::text;
using frame_bytes::u32;

PreloginConfig base() {
  return PreloginConfig{"wss://sig", "jwt-1", "client-1", "https://api", {}, {}, {}, {}};
}

TEST(Prelogin, RequestTextsInByteOrder) {
  struct Case {
    std::string_view name;
    PreloginConfig config;
    std::string want;
  };
  PreloginConfig full = base();
  full.secret = "s3";
  full.fps = 0;
  full.bitrate_kbps = 4000;
  full.ice_servers = jsonio::Json::parse(R"([{"urls":"stun:x","credential":"c"}])");
  PreloginConfig null_ice = base();
  null_ice.ice_servers = jsonio::Json(nullptr);
  PreloginConfig text_ice = base();
  text_ice.ice_servers = jsonio::Json("stun:y");
  const std::string four = R"("api_url":"https://api","client_id":"client-1")";
  const Case kCases[] = {
      {"four texts only", base(),
       R"({"arm":true,"config":{)" + four +
           R"(,"jwt":"jwt-1","signaling_url":"wss://sig"},"secret":null})"},
      {"every key", full,
       R"({"arm":true,"config":{"api_url":"https://api","bitrate_kbps":4000,"client_id":"client-1","fps":0,"ice_servers":[{"credential":"c","urls":"stun:x"}],"jwt":"jwt-1","signaling_url":"wss://sig"},"secret":"s3"})"},
      {"null ICE servers left out", null_ice,
       R"({"arm":true,"config":{)" + four +
           R"(,"jwt":"jwt-1","signaling_url":"wss://sig"},"secret":null})"},
      {"ICE servers as a text", text_ice,
       R"({"arm":true,"config":{)" + four +
           R"(,"ice_servers":"stun:y","jwt":"jwt-1","signaling_url":"wss://sig"},"secret":null})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(arming_request_json(c.config), c.want);
  }
  EXPECT_EQ(disarming_request_json(), R"({"arm":false})");
}

TEST(Prelogin, FrameAsGoldenBytes) {
  supervisor_pipe::FakePipeConnector connector;
  connector.outcomes = {0};
  connector.stream->reply = "PCR1" + u32(0) + text("discarded");
  ASSERT_TRUE(send_prelogin_config_request(connector, R"({"arm":false})").has_value());
  EXPECT_EQ(connector.stream->written, "PCQ1" + u32(13) + R"({"arm":false})");
}

TEST(Prelogin, Failures) {
  struct Case {
    std::string_view name;
    std::vector<int> outcomes;
    std::string reply;
    std::optional<std::string> want_error;
    std::size_t want_waits;
  };
  const Case kCases[] = {
      {"text of 8192 bytes", {0}, "PCR1" + u32(0) + text(std::string(8192, 'x')), std::nullopt, 0},
      {"text of 8193 bytes with status 0",
       {0},
       "PCR1" + u32(0) + u32(8193),
       "trame trop volumineuse",
       0},
      {"refused with an empty text", {0}, "PCR1" + u32(9) + u32(0), "", 0},
      {"refused", {0}, "PCR1" + u32(9) + text("bad \xff"), "bad \xEF\xBF\xBD", 0},
      {"wrong magic", {0}, "SAR1" + u32(0) + u32(0), "magic réponse invalide", 0},
      {"missing",
       {},
       "",
       "Service de configuration indisponible (superviseur arrêté ou build obsolète).",
       2},
      {"busy", {EAGAIN}, "", "Une écriture de configuration est déjà en cours.", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    supervisor_pipe::FakePipeConnector connector;
    connector.outcomes.assign(c.outcomes.begin(), c.outcomes.end());
    connector.stream->reply = c.reply;
    auto r = send_prelogin_config(connector, base());
    if (!c.want_error) {
      EXPECT_TRUE(r.has_value()) << r.error().text;
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text, *c.want_error);
    }
    EXPECT_EQ(connector.waits,
              std::vector<std::chrono::milliseconds>(c.want_waits, std::chrono::seconds(3)));
  }
}

// The supervisor's marker, as a file or a folder of its own; another account's arms nothing.
TEST(Prelogin, MarkerAsFileOrFolder) {
  TempDir dir;
  ScopedEnv env;
  env.set("TLP_SUPERVISOR_UID", std::to_string(::geteuid()).c_str());
  EXPECT_FALSE(prelogin_marker_present(dir.path()));
  write_file(dir / "prelogin-host.enable", "");
  EXPECT_TRUE(prelogin_marker_present(dir.path()));
  std::filesystem::remove(dir / "prelogin-host.enable");
  std::filesystem::create_directory(dir / "prelogin-host.enable");
  EXPECT_TRUE(prelogin_marker_present(dir.path()));
  EXPECT_FALSE(prelogin_marker_present(dir / "missing"));
  env.set("TLP_SUPERVISOR_UID", std::to_string(::geteuid() + 1).c_str());
  EXPECT_FALSE(prelogin_marker_present(dir.path()));
}

}  // namespace
}  // namespace supervisor
