#include "audio/loopback_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/testing/fake_audio_backend.h"
#include "platform/testing/fake_clock.h"
#include "support/log_capture.h"
#include "support/proc_fixture.h"
#include "support/temp_dir.h"

namespace audio {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint32_t kOwnPid = 100;
constexpr std::uint32_t kBrowserPid = 120;

std::vector<std::byte> bytes_of(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// A capture on a fake backend, with a /proc fixture holding our process and its browser child.
class CaptureTest : public ::testing::Test {
 protected:
  CaptureTest() {
    proc_.add(kOwnPid, 1, "tessaline-fieldassist");
    proc_.add(kBrowserPid, kOwnPid, "chromium");
    auto backend = std::make_unique<FakeAudioBackend>();
    fake_ = backend.get();
    capture_.emplace(std::move(backend), clock_, dir_ / "audio-endpoint-loopback.enable",
                     ProcessScope{proc_.path(), kOwnPid});
  }

  LoopbackCapture& capture() { return *capture_; }
  FakeLoopbackStream::Script& stream(std::size_t i = 0) { return *fake_->streams.at(i); }

  TempDir dir_;
  ProcFixture proc_;
  FakeClock clock_;
  FakeAudioBackend* fake_ = nullptr;
  std::optional<LoopbackCapture> capture_;
};

TEST_F(CaptureTest, FrameWithoutCaptureIsEmptyAndFresh) {
  auto before = capture().capture_frame();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->timestamp, clock_.now_ms());
  EXPECT_THAT(before->data, IsEmpty());
  EXPECT_EQ(before->samples, 0u);
  EXPECT_EQ(before->channels, 2u);
  EXPECT_EQ(before->sample_rate, 48000u);

  ASSERT_TRUE(capture().init(kBrowserPid));
  capture().stop();
  clock_.advance(std::chrono::milliseconds(20));
  auto after = capture().capture_frame();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->timestamp, clock_.now_ms());
  EXPECT_EQ(after->samples, 0u);
  EXPECT_EQ(after->sample_rate, 48000u);
  EXPECT_TRUE(stream().released);
}

TEST_F(CaptureTest, DrainsPacketsHolesAndEmptyPollsIntoCounters) {
  ASSERT_TRUE(capture().init(kBrowserPid));
  EXPECT_TRUE(stream().started);

  auto empty = capture().capture_frame();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->samples, 0u);
  EXPECT_THAT(empty->data, IsEmpty());

  stream().packets.push_back({bytes_of({1, 2, 3, 4, 5, 6, 7, 8})});
  stream().packets.push_back({{}, 8});  // a hole of two frames
  auto frame = capture().capture_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->samples, 4u);
  EXPECT_THAT(frame->data, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(frame->channels, 2u);
  EXPECT_EQ(frame->sample_rate, 48000u);

  const AudioStats s = capture().stats();
  EXPECT_EQ(s.bytes_captured, 16u);
  EXPECT_EQ(s.frames_captured, 2u);
  EXPECT_THAT(stream().misuse, IsEmpty());
}

TEST_F(CaptureTest, PacketsAreTakenWholeUpToTheLimit) {
  ASSERT_TRUE(capture().init(kBrowserPid));
  // Three packets of 30,000 frames: the second passes the 48,000-frame limit and ends the drain.
  for (int i = 0; i < 3; ++i) {
    stream().packets.push_back({std::vector<std::byte>(30000 * 4, std::byte{1})});
  }
  EXPECT_EQ(capture().capture_frame()->samples, 60000u);
  EXPECT_EQ(capture().capture_frame()->samples, 30000u);
}

TEST_F(CaptureTest, FailedDrainKeepsCountersAndCapture) {
  struct Case {
    FakeStep step;
    std::string text;
  };
  const Case kCases[] = {
      {FakeStep::NextPacket, "GetNextPacketSize failed: Bad state (pulse error 15)"},
      {FakeStep::Peek, "GetBuffer failed: Bad state (pulse error 15)"},
      {FakeStep::Drop, "ReleaseBuffer failed: Bad state (pulse error 15)"},
  };
  ASSERT_TRUE(capture().init(kBrowserPid));
  stream().packets.push_back({bytes_of({1, 2, 3, 4})});
  ASSERT_TRUE(capture().capture_frame());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const AudioStats before = capture().stats();
    stream().packets.push_back({bytes_of({1, 2, 3, 4})});
    stream().fail_at = c.step;
    auto r = capture().capture_frame();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.text);
    EXPECT_EQ(capture().stats().bytes_captured, before.bytes_captured);
    EXPECT_EQ(capture().stats().frames_captured, before.frames_captured);
    // The capture stays: the next poll takes the packet the failed one left.
    EXPECT_EQ(capture().capture_frame()->samples, 1u);
  }
  EXPECT_THAT(stream().misuse, IsEmpty());
}

TEST_F(CaptureTest, SecondInitReplacesTheFirst) {
  ASSERT_TRUE(capture().init(kBrowserPid));
  stream(0).packets.push_back({bytes_of({1, 2, 3, 4})});
  ASSERT_TRUE(capture().capture_frame());
  ASSERT_TRUE(capture().init(kBrowserPid));
  EXPECT_TRUE(stream(0).released);
  EXPECT_FALSE(stream(1).released);
  EXPECT_EQ(capture().stats().frames_captured, 0u);
  EXPECT_EQ(capture().stats().bytes_captured, 0u);
}

// The last technician leaves (stop) while the capture is still opening: the late capture is torn
// down instead of installed, and the next start is unaffected.
TEST_F(CaptureTest, AStopWhileTheCaptureOpensUndoesIt) {
  fake_->while_opening = [this] { capture().stop(); };
  auto late = capture().init(kBrowserPid);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, kStoppedWhileStarting);
  EXPECT_TRUE(stream(0).released);
  stream(0).packets.push_back({bytes_of({1, 2, 3, 4})});
  ASSERT_TRUE(capture().capture_frame());
  EXPECT_EQ(capture().stats().frames_captured, 0u);

  fake_->while_opening = nullptr;
  ASSERT_TRUE(capture().init(kBrowserPid));
  EXPECT_FALSE(stream(1).released);
  stream(1).packets.push_back({bytes_of({1, 2, 3, 4})});
  ASSERT_TRUE(capture().capture_frame());
  EXPECT_EQ(capture().stats().frames_captured, 1u);
}

TEST_F(CaptureTest, ProcessLoopbackLeavesOutTheBrowserChild) {
  LogCapture log;
  ASSERT_TRUE(capture().init(kBrowserPid));
  EXPECT_THAT(fake_->calls, ElementsAre("process-loopback 120"));
  EXPECT_THAT(log.records(),
              Contains("INFO tessaline_pro::audio::wasapi: WASAPI loopback initialized "
                       "[process-exclude]: 48000Hz 2ch block_align=4"));
}

TEST_F(CaptureTest, ProcessLoopbackFailureFallsBackToEndpoint) {
  fake_->process.failure = "activation refusée: Connection refused (pulse error 6)";
  fake_->endpoint.format = {44100, 6, 24};
  LogCapture log;
  ASSERT_TRUE(capture().init(kBrowserPid));
  EXPECT_THAT(fake_->calls, ElementsAre("process-loopback 120", "endpoint"));
  EXPECT_THAT(log.records(),
              Contains("WARN tessaline_pro::audio::wasapi: audio: process-loopback indisponible "
                       "(activation refusée: Connection refused (pulse error 6)) — repli loopback "
                       "endpoint (écho micro viewer possible)"));
  EXPECT_THAT(log.records(),
              Contains("INFO tessaline_pro::audio::wasapi: WASAPI loopback initialized "
                       "[endpoint(repli)]: 44100Hz 6ch block_align=24"));
  stream().packets.push_back({std::vector<std::byte>(24 * 3, std::byte{7})});
  auto frame = capture().capture_frame();
  EXPECT_EQ(frame->samples, 3u);
  EXPECT_EQ(frame->channels, 6u);
  EXPECT_EQ(frame->sample_rate, 44100u);

  fake_->endpoint.failure = "GetDefaultAudioEndpoint failed: No such entity (pulse error 5)";
  auto r = capture().init(kBrowserPid);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "GetDefaultAudioEndpoint failed: No such entity (pulse error 5)");
  EXPECT_FALSE(stream().released);  // the installed capture stays
}

TEST_F(CaptureTest, MarkerForcesEndpointWithoutTryingProcessLoopback) {
  write_file(dir_ / "audio-endpoint-loopback.enable", "");
  LogCapture log;
  ASSERT_TRUE(capture().init(kBrowserPid));
  EXPECT_THAT(fake_->calls, ElementsAre("endpoint"));
  EXPECT_THAT(log.records(),
              Contains("WARN tessaline_pro::audio::wasapi: audio: marqueur " +
                       (dir_ / "audio-endpoint-loopback.enable").string() +
                       " présent — loopback endpoint forcé (écho micro viewer possible)"));
  EXPECT_THAT(log.records(),
              Contains("INFO tessaline_pro::audio::wasapi: WASAPI loopback initialized "
                       "[endpoint(forcé)]: 44100Hz 2ch block_align=8"));

  fake_->endpoint.failure =
      "CoCreateInstance(IMMDeviceEnumerator) failed: Connection refused "
      "(pulse error 6)";
  auto r = capture().init(kBrowserPid);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, *fake_->endpoint.failure);
  EXPECT_THAT(fake_->calls, ElementsAre("endpoint", "endpoint"));
}

TEST_F(CaptureTest, FailedStartKeepsTheInstalledCapture) {
  ASSERT_TRUE(capture().init(kBrowserPid));
  stream(0).packets.push_back({bytes_of({1, 2, 3, 4})});
  ASSERT_TRUE(capture().capture_frame());
  fake_->process.start_failure = "Timeout (pulse error 8)";
  auto r = capture().init(kBrowserPid);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "IAudioClient::Start failed: Timeout (pulse error 8)");
  EXPECT_TRUE(stream(1).released);
  EXPECT_FALSE(stream(0).released);
  EXPECT_EQ(capture().stats().frames_captured, 1u);
}

TEST_F(CaptureTest, ResetStatsZeroesOnlyAnInstalledCapture) {
  capture().reset_stats();
  EXPECT_EQ(capture().stats().frames_captured, 0u);
  ASSERT_TRUE(capture().init(kBrowserPid));
  stream().packets.push_back({bytes_of({1, 2, 3, 4})});
  ASSERT_TRUE(capture().capture_frame());
  capture().reset_stats();
  EXPECT_EQ(capture().stats().bytes_captured, 0u);
  EXPECT_EQ(capture().stats().frames_captured, 0u);
}

}  // namespace
}  // namespace audio
