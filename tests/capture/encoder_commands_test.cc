#include "capture/encoder_commands.h"

#include <gtest/gtest.h>

#include "capture/encoder_service.h"
#include "capture/x264_encoder.h"
#include "platform/clock.h"
#include "shell/shell_app.h"

namespace capture {
namespace {

using framework::Json;
using shell::show;

// The encoder through the page calls, managed as start-up manages it: the JSON forms of the
// arguments and replies over real x264.
TEST(EncoderCommands, JsonFormsOverX264) {
  SystemClock clock;
  shell::ShellApp app;
  app.handle().manage(EncoderService(&open_x264_encoder, clock));
  EXPECT_EQ(show(app.call("get_available_hardware_encoders")),
            R"js(ok ["libx264 H.264 (logiciel)"])js");
  EXPECT_EQ(show(app.call("init_encoder",
                          Json{{"config", Json::parse(R"js([64,64,30,500,30,7,"High","NVENC"])js")}})),
            "ok null");
  EXPECT_EQ(show(app.call("get_encoder_config")),
            R"js(ok {"width":64,"height":64,"fps":30,"bitrate":500,"keyframe_interval":30,)js"
            R"js("quality":7,"profile":"High","hardware_acceleration":"NVENC"})js");
  EXPECT_EQ(show(app.call("init_encoder",
                          Json{{"config", Json::parse(R"js([64,64,30,500,30,7,"High","Vulkan"])js")}})),
            "error invalid args `config` for command `init_encoder`: unknown variant `Vulkan`, "
            "expected one of `None`, `Auto`, `NVENC`, `QuickSync`, `AMF`");

  const auto answer = app.call(
      "encode_frame", Json{{"frameData", Json(std::vector<int>(64 * 64 * 4, 200))},
                           {"timestamp", 123456}});
  const auto text = show(answer);
  ASSERT_TRUE(text.starts_with("ok ")) << text;
  const auto frame = Json::parse(text.substr(3));
  std::vector<std::string> keys;
  for (const auto& [key, value] : frame.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "frame_type", "data", "keyframe"}));
  EXPECT_EQ(frame["timestamp"], 123456);
  EXPECT_EQ(frame["frame_type"], "IFrame");
  EXPECT_EQ(frame["keyframe"], true);
  ASSERT_GE(frame["data"].size(), 5u);
  EXPECT_EQ(frame["data"][0], 0);
  EXPECT_EQ(frame["data"][1], 0);

  EXPECT_EQ(show(app.call("encode_frame", Json{{"frameData", Json::array({1, 2, 3})},
                                               {"timestamp", 1}})),
            "error frameData holds 3 bytes; a 64x64 BGRA frame needs 16384");
  EXPECT_EQ(show(app.call("stop_encoder")), "error Encoder not encoding");
  EXPECT_EQ(show(app.call("start_encoder")), "ok null");
  EXPECT_EQ(show(app.call("stop_encoder")), "ok null");
  const auto stats = Json::parse(show(app.call("get_encoder_stats")).substr(3));
  EXPECT_EQ(stats["frames_encoded"], 1);
  EXPECT_EQ(stats["bytes_encoded"], frame["data"].size());
}

}  // namespace
}  // namespace capture
