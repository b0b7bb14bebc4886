#include "audio/audio_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "audio/loopback_capture.h"
#include "audio/testing/fake_audio_backend.h"
#include "platform/testing/fake_clock.h"
#include "shell/shell_app.h"
#include "support/log_capture.h"
#include "support/proc_fixture.h"
#include "support/temp_dir.h"

namespace audio {
namespace {

using framework::Json;
using shell::show;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr std::uint32_t kOwnPid = 100;

// The commands as the pages call them, on a fake backend. The fake runtime's browser has pid
// 4242; the /proc fixture makes it our direct child.
class AudioCommandsTest : public ::testing::Test {
 protected:
  AudioCommandsTest() {
    proc_.add(kOwnPid, 1, "tessaline-fieldassist");
    proc_.add(4242, kOwnPid, "chromium");
    auto backend = std::make_unique<FakeAudioBackend>();
    fake_ = backend.get();
    app_.handle().manage(
        LoopbackCapture(std::move(backend), clock_, dir_ / "marker", {proc_.path(), kOwnPid}));
  }

  std::string call(const std::string& command, Json body = Json::object()) {
    return show(app_.call(command, std::move(body)));
  }
  std::string init(Json body = Json::object()) {
    return show(app_.call_async("init_audio", std::move(body)));
  }

  TempDir dir_;
  ProcFixture proc_;
  FakeClock clock_;
  FakeAudioBackend* fake_ = nullptr;
  shell::ShellApp app_;
};

TEST_F(AudioCommandsTest, StateCommandsSetTheStateUnconditionally) {
  LogCapture log;
  EXPECT_EQ(call("get_audio_state"), R"(ok "Stopped")");
  struct Step {
    const char* command;
    const char* state;
    const char* line;
  };
  const Step kSteps[] = {
      {"pause_audio_capture", "Paused", "Pausing audio capture"},
      {"stop_audio_capture", "Stopped", "Stopping audio capture"},
      {"resume_audio_capture", "Recording", "Resuming audio capture"},
      {"start_audio_capture", "Recording", "Starting audio capture"},
  };
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.command);
    EXPECT_EQ(call(s.command), "ok null");
    EXPECT_EQ(call("get_audio_state"), std::string("ok \"") + s.state + "\"");
    EXPECT_THAT(log.records(), Contains(std::string("INFO tessaline_pro::audio: ") + s.line));
  }
}

TEST_F(AudioCommandsTest, CaptureKeepsRunningWhilePausedAndStopTearsItDown) {
  LogCapture log;
  EXPECT_EQ(init(), "ok null");
  EXPECT_THAT(fake_->calls, ElementsAre("process-loopback 4242"));
  EXPECT_EQ(call("get_audio_state"), R"(ok "Stopped")");  // init_audio leaves the state alone
  ASSERT_EQ(call("start_audio_capture"), "ok null");
  ASSERT_EQ(call("pause_audio_capture"), "ok null");
  fake_->streams[0]->packets.push_back(
      {std::vector<std::byte>{std::byte{1}, std::byte{0}, std::byte{255}, std::byte{127}}});
  EXPECT_EQ(call("capture_audio_frame"),
            R"(ok {"timestamp":1700000000000,"data":[1,0,255,127],"samples":1,"channels":2,)"
            R"("sample_rate":48000})");
  EXPECT_EQ(call("get_audio_stats"),
            R"(ok {"bytes_captured":4,"frames_captured":1,"dropouts":0,"current_latency_ms":0})");
  EXPECT_EQ(call("reset_audio_stats"), "ok null");
  EXPECT_EQ(call("get_audio_stats"),
            R"(ok {"bytes_captured":0,"frames_captured":0,"dropouts":0,"current_latency_ms":0})");

  EXPECT_EQ(call("stop_audio_capture"), "ok null");
  EXPECT_TRUE(fake_->streams[0]->released);
  EXPECT_EQ(call("get_audio_state"), R"(ok "Stopped")");
  EXPECT_EQ(call("get_audio_stats"),
            R"(ok {"bytes_captured":0,"frames_captured":0,"dropouts":0,"current_latency_ms":0})");
  EXPECT_THAT(log.records(), Contains("INFO tessaline_pro::audio: Initializing audio capture"));
  EXPECT_THAT(
      log.records(),
      Contains("INFO tessaline_pro::audio::wasapi: audio: arrêt capture [process-exclude]"));
}

TEST_F(AudioCommandsTest, FixedDescriptionsWhateverTheCapture) {
  fake_->process.failure = "activation process-loopback: timeout 3 s";
  fake_->endpoint.format = {44100, 6, 24};
  ASSERT_EQ(init(), "ok null");
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(call("get_audio_config"),
              R"(ok {"sample_rate":48000,"channels":2,"bits_per_sample":16,"buffer_size":1920,)"
              R"("enable_loopback":true})");
    EXPECT_EQ(call("list_audio_devices"),
              R"(ok [{"id":"default","name":"Default Audio Device","is_default":true,)"
              R"("is_loopback":true}])");
    ASSERT_EQ(call("stop_audio_capture"), "ok null");
  }
}

TEST_F(AudioCommandsTest, ConfigIsReadAndCheckedButNotUsed) {
  EXPECT_EQ(init({{"config", {48000, 2, 16, 1920, true}}}), "ok null");
  EXPECT_EQ(init({{"config",
                   {{"sample_rate", 8000},
                    {"channels", 1},
                    {"bits_per_sample", 8},
                    {"buffer_size", 1},
                    {"enable_loopback", false},
                    {"other", "ignored"}}}}),
            "ok null");
  EXPECT_EQ(init({{"config", nullptr}}), "ok null");
  EXPECT_EQ(fake_->streams.back()->format.sample_rate, 48000u);
  const std::size_t opened = fake_->calls.size();
  for (const Json& bad : {Json{48000, 2, 16, 1920}, Json{{"sample_rate", 48000}},
                          Json{{"sample_rate", 48000},
                               {"channels", 70000},
                               {"bits_per_sample", 16},
                               {"buffer_size", 1920},
                               {"enable_loopback", true}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THAT(init({{"config", bad}}),
                StartsWith("error invalid args `config` for command `init_audio`"));
  }
  EXPECT_EQ(fake_->calls.size(), opened);
}

// Technicians join and leave while the sound server is slow to open a capture: the page's starts
// (init_audio) and stops reach the program before the first opening is done. Whatever the order,
// the capture runs afterwards exactly when the page's last word was a start.
TEST_F(AudioCommandsTest, StartsAndStopsKeepThePageOrderWhileTheServerIsSlow) {
  struct Case {
    const char* name;
    std::vector<const char*> calls;
    std::ptrdiff_t running;
  };
  const Case kCases[] = {
      {"start, stop", {"init_audio", "stop_audio_capture"}, 0},
      {"start, stop, start", {"init_audio", "stop_audio_capture", "init_audio"}, 1},
      {"start, stop, start, stop",
       {"init_audio", "stop_audio_capture", "init_audio", "stop_audio_capture"},
       0},
      {"stop, start", {"stop_audio_capture", "init_audio"}, 1},
      {"start, start, stop", {"init_audio", "init_audio", "stop_audio_capture"}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::promise<void> server;
    std::shared_future<void> answered = server.get_future().share();
    fake_->while_opening = [answered] { answered.wait(); };
    std::vector<std::shared_ptr<std::optional<framework::Answer>>> answers;
    for (const char* command : c.calls) {
      answers.push_back(app_.fake().call("main", command).answer);
      app_.fake().drain();
    }
    server.set_value();
    for (int i = 0; i < 500; ++i) {
      if (std::ranges::all_of(answers, [](const auto& a) { return a->has_value(); })) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (const auto& a : answers) {
      ASSERT_TRUE(a->has_value());
      EXPECT_EQ(show(**a), "ok null");
    }
    EXPECT_EQ(std::ranges::count_if(fake_->streams, [](const auto& s) { return !s->released; }),
              c.running);
    fake_->while_opening = nullptr;
    ASSERT_EQ(call("stop_audio_capture"), "ok null");
  }
}

}  // namespace
}  // namespace audio
