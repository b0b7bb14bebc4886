#include "audio/opus_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/opus_encoder.h"
#include "platform/testing/fake_clock.h"
#include "shell/shell_app.h"
#include "support/log_capture.h"

namespace audio {
namespace {

using framework::Json;
using shell::show;
using ::testing::Contains;
using ::testing::StartsWith;

class OpusCommandsTest : public ::testing::Test {
 protected:
  OpusCommandsTest() { app_.handle().manage(OpusEncoderSlot(clock_)); }

  std::string call(const std::string& command, Json body = Json::object()) {
    return show(app_.call(command, std::move(body)));
  }
  Json ok(const std::string& command, Json body = Json::object()) {
    auto answer = app_.call(command, std::move(body));
    EXPECT_TRUE(answer.ok) << answer.error;
    return answer.ok ? std::get<Json>(answer.reply) : Json();
  }
  static Json pcm(std::size_t values, int v = 1000) {
    return Json{{"pcmData", Json(std::vector<int>(values, v))}};
  }

  FakeClock clock_;
  shell::ShellApp app_;
};

TEST_F(OpusCommandsTest, DefaultsInKeyOrder) {
  LogCapture log;
  EXPECT_EQ(call("init_opus_encoder"), "ok null");
  EXPECT_EQ(call("get_opus_encoder_config"),
            R"(ok {"sample_rate":48000,"channels":2,"bitrate":64000,"frame_size":960,)"
            R"("application":"Audio","complexity":10,"signal_type":"Music"})");
  EXPECT_THAT(log.records(), Contains("INFO tessaline_pro::audio_encoder: Opus encoder "
                                      "initialized: 48000Hz, Stereo channels, 64000 bitrate"));
}

TEST_F(OpusCommandsTest, EmptySlotAnswersNotInitialized) {
  for (const char* command :
       {"get_opus_encoder_stats", "get_opus_encoder_config", "reset_opus_encoder_stats"}) {
    EXPECT_EQ(call(command), "error Opus encoder not initialized") << command;
  }
  EXPECT_EQ(call("encode_audio_frame", pcm(1920)), "error Opus encoder not initialized");
  EXPECT_EQ(call("stop_opus_encoder"), "ok null");
  ASSERT_EQ(call("init_opus_encoder"), "ok null");
  EXPECT_EQ(call("stop_opus_encoder"), "ok null");
  EXPECT_EQ(call("encode_audio_frame", pcm(1920)), "error Opus encoder not initialized");
}

TEST_F(OpusCommandsTest, FramesArePaddedOrCut) {
  ASSERT_EQ(call("init_opus_encoder"), "ok null");
  for (std::size_t values : {1000u, 1920u, 3000u}) {
    SCOPED_TRACE(values);
    const Json packet = ok("encode_audio_frame", pcm(values));
    EXPECT_EQ(packet.dump().substr(0, 9), R"({"data":[)");
    EXPECT_FALSE(packet["data"].empty());
    EXPECT_EQ(packet["timestamp"], clock_.now_ms());
    EXPECT_EQ(packet["samples"], 960);
    EXPECT_EQ(packet["channels"], 2);
    EXPECT_EQ(packet["bitrate"], 64000);
  }
  const Json stats = ok("get_opus_encoder_stats");
  EXPECT_EQ(stats["frames_encoded"], 3);
  EXPECT_EQ(stats["avg_bitrate"], 0);
  EXPECT_EQ(call("reset_opus_encoder_stats"), "ok null");
  EXPECT_EQ(call("get_opus_encoder_stats"),
            R"(ok {"frames_encoded":0,"bytes_encoded":0,"avg_bitrate":0,"peak_bitrate":0})");
  (void)ok("encode_audio_frame", pcm(1920));
  EXPECT_EQ(ok("get_opus_encoder_stats")["frames_encoded"], 1);
}

TEST(PacketKbps, TruncatedKilobitsPerSecond) {
  EXPECT_EQ(packet_kbps(160, 48000, 960), 64);
  EXPECT_EQ(packet_kbps(161, 48000, 960), 64);  // 64.4
  EXPECT_EQ(packet_kbps(4000, 48000, 120), 12800);
  EXPECT_EQ(packet_kbps(100, 16000, 320), 40);
}

TEST_F(OpusCommandsTest, PeakIsTheLargestPacket) {
  ASSERT_EQ(call("init_opus_encoder"), "ok null");
  std::vector<int> noise(1920);
  std::uint32_t x = 1;
  for (auto& v : noise) v = static_cast<int>((x = x * 1103515245 + 12345) >> 16) % 20000 - 10000;
  std::size_t largest = 0;
  for (int i = 0; i < 5; ++i) {
    largest = std::max(largest, ok("encode_audio_frame", {{"pcmData", noise}})["data"].size());
  }
  EXPECT_EQ(ok("get_opus_encoder_stats")["peak_bitrate"], packet_kbps(largest, 48000, 960));
}

TEST_F(OpusCommandsTest, LibopusRefusalsKeepTheStoredEncoder) {
  Json config = {{"sample_rate", 48000},  {"channels", 2},         {"bitrate", 32000},
                 {"frame_size", 960},     {"application", "Voip"}, {"complexity", 5},
                 {"signal_type", "Voice"}};
  ASSERT_EQ(call("init_opus_encoder", {{"config", config}}), "ok null");
  (void)ok("encode_audio_frame", pcm(1920));

  struct Case {
    std::string key;
    Json value;
    std::string text;
  };
  const Case kCases[] = {
      {"complexity", 11, "error Failed to set complexity: OPUS_SET_COMPLEXITY: BadArg (-1)"},
      {"sample_rate", 44100,
       "error Failed to create Opus encoder: opus_encoder_create: BadArg (-1)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    Json bad = config;
    bad[c.key] = c.value;
    EXPECT_EQ(call("init_opus_encoder", {{"config", bad}}), c.text);
    EXPECT_EQ(ok("get_opus_encoder_config"), config);
    EXPECT_EQ(ok("get_opus_encoder_stats")["frames_encoded"], 1);
  }
}

TEST_F(OpusCommandsTest, ThreeChannelsMakeAStereoEncoderThatRefusesItsFrames) {
  Json config = {{"sample_rate", 48000},  {"channels", 3},          {"bitrate", 64000},
                 {"frame_size", 960},     {"application", "Audio"}, {"complexity", 10},
                 {"signal_type", "Music"}};
  ASSERT_EQ(call("init_opus_encoder", {{"config", config}}), "ok null");
  EXPECT_EQ(ok("get_opus_encoder_config")["channels"], 3);
  EXPECT_EQ(call("encode_audio_frame", pcm(2880)),
            "error Failed to encode: opus_encode: BadArg (-1)");
  EXPECT_EQ(ok("get_opus_encoder_stats")["frames_encoded"], 0);
}

TEST_F(OpusCommandsTest, AHugeFrameSizeIsRefusedWithoutAllocatingIt) {
  Json config = {{"sample_rate", 48000},      {"channels", 2},          {"bitrate", 64000},
                 {"frame_size", 4000000000u}, {"application", "Audio"}, {"complexity", 10},
                 {"signal_type", "Music"}};
  ASSERT_EQ(call("init_opus_encoder", {{"config", config}}), "ok null");
  EXPECT_EQ(call("encode_audio_frame", pcm(10)),
            "error Failed to encode: opus_encode: BadArg (-1)");
}

TEST_F(OpusCommandsTest, MalformedArgumentsAreRejectedBeforeTheSlot) {
  EXPECT_THAT(call("encode_audio_frame", {{"pcmData", {1, 40000}}}),
              StartsWith("error invalid args `pcmData` for command `encode_audio_frame`"));
  EXPECT_THAT(call("encode_audio_frame"), StartsWith("error command encode_audio_frame missing"));
  EXPECT_THAT(call("init_opus_encoder", {{"config", {{"sample_rate", 48000}}}}),
              StartsWith("error invalid args `config` for command `init_opus_encoder`"));
  EXPECT_THAT(call("init_opus_encoder", {{"config", {48000, 2, 64000, 960, "audio", 10, "Music"}}}),
              StartsWith("error invalid args `config` for command `init_opus_encoder`: unknown "
                         "variant `audio`"));
  EXPECT_EQ(call("get_opus_encoder_config"), "error Opus encoder not initialized");
}

}  // namespace
}  // namespace audio
