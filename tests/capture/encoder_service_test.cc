#include "capture/encoder_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/testing/fake_h264_encoder.h"
#include "platform/testing/fake_clock.h"

namespace capture {
namespace {

EncoderConfig config_2x2(std::uint32_t keyframe_interval = 30) {
  return {2, 2, 30, 1000, keyframe_interval, 50, H264Profile::Main, HardwareAcceleration::Auto};
}

const std::vector<std::uint8_t> kFrame(2 * 2 * 4, 0x80);

std::string error_of(const auto& result) { return result ? "ok" : result.error().text; }

class EncoderServiceTest : public ::testing::Test {
 protected:
  FakeH264Script script_;
  FakeClock clock_;
  EncoderService service_{fake_h264_factory(script_), clock_};
};

TEST_F(EncoderServiceTest, NothingAnswersBeforeInit) {
  const std::string kNot = "Encoder not initialized";
  EXPECT_EQ(error_of(service_.encode(kFrame, 0)), kNot);
  EXPECT_EQ(error_of(service_.start()), kNot);
  EXPECT_EQ(error_of(service_.stop()), kNot);
  EXPECT_EQ(error_of(service_.config()), kNot);
  EXPECT_EQ(error_of(service_.stats()), kNot);
}

TEST_F(EncoderServiceTest, KeyframesFollowTheIntervalAndAreForced) {
  ASSERT_TRUE(service_.init(config_2x2(30)));
  for (std::uint64_t call = 1; call <= 61; ++call) {
    SCOPED_TRACE(call);
    auto frame = service_.encode(kFrame, call * 1000);
    ASSERT_TRUE(frame);
    const bool want = call == 1 || call == 31 || call == 61;
    EXPECT_EQ(frame->keyframe, want);
    EXPECT_EQ(frame->frame_type, want ? FrameType::IFrame : FrameType::PFrame);
    EXPECT_EQ(frame->timestamp, call * 1000);
    EXPECT_EQ(script_.feeds.back().idr, want);
    EXPECT_EQ(script_.feeds.back().time_100ns, call * 10'000);
    EXPECT_EQ(script_.feeds.back().size, 6u);  // 2 × 2 luma + one chroma pair
    EXPECT_EQ(frame->data, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(want ? 0xFE : 0xFD),
                                                      static_cast<std::uint8_t>(call)}));
  }
}

TEST_F(EncoderServiceTest, EmptyOutputStillCountsAndStopDrains) {
  script_.hold_frames = true;
  ASSERT_TRUE(service_.init(config_2x2()));
  ASSERT_TRUE(service_.start());
  auto frame = service_.encode(kFrame, 7);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->data.empty());
  auto stats = service_.stats();
  EXPECT_EQ(stats->frames_encoded, 1u);
  EXPECT_EQ(stats->bytes_encoded, 0u);
  EXPECT_EQ(stats->current_bitrate_kbps, 0u);  // no time measured yet
  ASSERT_TRUE(service_.stop());
  EXPECT_EQ(script_.drains, 1);
  EXPECT_EQ(script_.alive, 0);
  EXPECT_EQ(service_.stats()->bytes_encoded, 0u);  // drained bytes are discarded
}

TEST_F(EncoderServiceTest, BitrateOverTimeSpentEncoding) {
  script_.on_feed = [this] { clock_.advance(std::chrono::milliseconds(1)); };
  ASSERT_TRUE(service_.init(config_2x2()));
  ASSERT_TRUE(service_.encode(kFrame, 0));
  ASSERT_TRUE(service_.encode(kFrame, 1));
  const auto stats = service_.stats();
  EXPECT_EQ(stats->frames_encoded, 2u);
  EXPECT_EQ(stats->bytes_encoded, 4u);
  EXPECT_EQ(stats->encoding_time_ms, 2u);
  EXPECT_EQ(stats->current_bitrate_kbps, 16u);  // 32 bits in 2 ms
  EXPECT_EQ(stats->dropped_frames, 0u);
}

TEST_F(EncoderServiceTest, Lifecycle) {
  ASSERT_TRUE(service_.init(config_2x2()));
  EXPECT_EQ(error_of(service_.stop()), "Encoder not encoding");
  ASSERT_TRUE(service_.start());
  ASSERT_TRUE(service_.encode(kFrame, 0));
  ASSERT_TRUE(service_.stop());
  EXPECT_EQ(error_of(service_.stop()), "Encoder not encoding");
  EXPECT_EQ(service_.stats()->frames_encoded, 1u);
  EXPECT_EQ(service_.config()->quality, 50);
  const std::string kNoTransform = "MFT H.264 encoder not initialized — call init_encoder first";
  EXPECT_EQ(error_of(service_.encode(kFrame, 0)), kNoTransform);
  // Encoding without an encoder: start is allowed, stop has nothing to drain.
  ASSERT_TRUE(service_.start());
  EXPECT_EQ(error_of(service_.encode(kFrame, 0)), kNoTransform);
  ASSERT_TRUE(service_.stop());
  EXPECT_EQ(script_.drains, 1);

  // Init again: fresh counters, not encoding, the cadence starts over, one encoder alive.
  ASSERT_TRUE(service_.start());
  ASSERT_TRUE(service_.init(config_2x2(2)));
  EXPECT_EQ(service_.stats()->frames_encoded, 0u);
  EXPECT_EQ(error_of(service_.stop()), "Encoder not encoding");
  EXPECT_EQ(script_.alive, 1);
  EXPECT_TRUE(service_.encode(kFrame, 0)->keyframe);
}

TEST_F(EncoderServiceTest, RefusedInitKeepsTheWorkingEncoder) {
  ASSERT_TRUE(service_.init(config_2x2(30)));
  ASSERT_TRUE(service_.encode(kFrame, 0));
  struct Case {
    std::string_view name;
    EncoderConfig config;
    std::string_view open_error;
    std::string_view want;
  };
  const auto with = [](auto change) {
    EncoderConfig c = config_2x2();
    change(c);
    return c;
  };
  const Case kCases[] = {
      {"interval 0", with([](auto& c) { c.keyframe_interval = 0; }), "",
       "keyframe_interval must be at least 1"},
      {"odd width", with([](auto& c) { c.width = 3; }), "", "width and height must be even: 3x2"},
      {"odd height", with([](auto& c) { c.height = 5; }), "",
       "width and height must be even: 2x5"},
      {"bitrate too large", with([](auto& c) { c.bitrate = 4'294'968; }), "",
       "bitrate 4294968 kbit/s is above 4294967 kbit/s"},
      {"encoder refuses", config_2x2(), "CoCreateInstance(H264 MFT) failed: x264: no",
       "CoCreateInstance(H264 MFT) failed: x264: no"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (!c.open_error.empty()) script_.open_error = std::string(c.open_error);
    EXPECT_EQ(error_of(service_.init(c.config)), c.want);
  }
  EXPECT_EQ(script_.opened.size(), 1u);
  EXPECT_EQ(script_.alive, 1);
  EXPECT_EQ(service_.config()->keyframe_interval, 30u);
  EXPECT_EQ(service_.stats()->frames_encoded, 1u);
  EXPECT_TRUE(service_.encode(kFrame, 0));
  ASSERT_TRUE(service_.init(with([](auto& c) { c.bitrate = 4'294'967; })));
  EXPECT_EQ(script_.opened.back().bitrate_kbps, 4'294'967u);
}

TEST_F(EncoderServiceTest, FailedFramesChangeNothing) {
  ASSERT_TRUE(service_.init(config_2x2()));
  const std::vector<std::uint8_t> kShort(2 * 2 * 4 - 1, 0);
  EXPECT_EQ(error_of(service_.encode(kShort, 0)),
            "frameData holds 15 bytes; a 2x2 BGRA frame needs 16");
  script_.feed_error = "ProcessInput: x264: broken";
  EXPECT_EQ(error_of(service_.encode(kFrame, 0)), "ProcessInput: x264: broken");
  script_.feed_error.reset();
  EXPECT_EQ(service_.stats()->frames_encoded, 0u);
  EXPECT_TRUE(script_.feeds.empty());
  EXPECT_TRUE(service_.encode(kFrame, 0)->keyframe);  // the cadence did not move
}

TEST(EncoderList, NamesThisBuildsEncoder) {
  EXPECT_EQ(available_hardware_encoders(), std::vector<std::string>{"libx264 H.264 (logiciel)"});
}

}  // namespace
}  // namespace capture
