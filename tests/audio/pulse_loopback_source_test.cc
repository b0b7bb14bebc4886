// The capture against a real PulseAudio: each test starts its own daemon with a null sink (see
// support/pulse_daemon.h), plays known tones into it with paplay and reads them back as the pages
// do, polling every 20 ms.
#include "audio/pulse_loopback_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "audio/loopback_capture.h"
#include "audio/opus_encoder.h"
#include "audio/pulse_client.h"
#include "platform/process_runner.h"
#include "support/log_capture.h"
#include "support/pulse_daemon.h"
#include "support/tone.h"

namespace audio {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

// What the polls brought, as 48 kHz-or-native floats of the first two channels.
struct Polled {
  std::vector<float> left;
  std::vector<float> right;
  std::uint32_t rate = 0;
  std::vector<AudioFrame> frames;
};

// Polls every 20 ms, as the pages do, until `seconds` of sound came back or `limit` passed. A
// null sink that was idle has rendered up to two seconds ahead, so sound may take that long to
// start.
Polled poll_for(LoopbackCapture& capture, double seconds,
                std::chrono::milliseconds limit = std::chrono::milliseconds(6000)) {
  Polled out;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end &&
         (out.rate == 0 || out.left.size() < seconds * out.rate)) {
    std::this_thread::sleep_for(20ms);
    auto frame = capture.capture_frame();
    if (!frame) {
      ADD_FAILURE() << frame.error().text;
      break;
    }
    if (frame->samples > 0) {
      const std::size_t width = frame->data.size() / (frame->samples * frame->channels);
      for (std::size_t i = 0; i < frame->samples; ++i) {
        for (std::size_t c = 0; c < 2; ++c) {
          const std::uint8_t* p = frame->data.data() + (i * frame->channels + c) * width;
          float v = 0;
          if (width == 4) {
            std::memcpy(&v, p, 4);
          } else {
            std::int16_t s = 0;
            std::memcpy(&s, p, 2);
            v = s / 32768.0f;
          }
          (c == 0 ? out.left : out.right).push_back(v);
        }
      }
      out.rate = frame->sample_rate;
    }
    out.frames.push_back(std::move(*frame));
  }
  return out;
}

// The left channel after a trip through the Opus encoder (as the pages drive it) and libopus's
// decoder.
std::vector<float> through_opus(const Polled& polled) {
  SystemClock clock;
  OpusEncoderSlot encoder(clock);
  EXPECT_TRUE(encoder.init({}));
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
  std::vector<float> out;
  std::vector<std::int16_t> frame(1920);
  std::vector<float> decoded(1920);
  for (std::size_t start = 0; start + 960 <= polled.left.size(); start += 960) {
    for (std::size_t i = 0; i < 960; ++i) {
      frame[2 * i] = static_cast<std::int16_t>(polled.left[start + i] * 32767);
      frame[2 * i + 1] = static_cast<std::int16_t>(polled.right[start + i] * 32767);
    }
    auto packet = encoder.encode(frame);
    if (!packet) {
      ADD_FAILURE() << packet.error().text;
      break;
    }
    const int n =
        opus_decode_float(decoder, packet->data.data(),
                          static_cast<opus_int32>(packet->data.size()), decoded.data(), 960, 0);
    for (int i = 0; i < n; ++i) out.push_back(decoded[2 * i]);
  }
  opus_decoder_destroy(decoder);
  return out;
}

std::span<const float> last(const std::vector<float>& v, std::size_t n) {
  return std::span(v).subspan(v.size() > n ? v.size() - n : 0);
}

class RealPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PulseDaemon::available()) GTEST_SKIP() << "needs pulseaudio and paplay";
  }

  // A capture of this process, forced to endpoint loopback when `endpoint` is set.
  std::unique_ptr<LoopbackCapture> make_capture(bool endpoint,
                                                PulseLoopbackSource::Options options = {}) {
    if (endpoint) write_file(dir_ / "marker", "");
    return std::make_unique<LoopbackCapture>(
        std::make_unique<PulseLoopbackSource>(options), clock_, dir_ / "marker",
        ProcessScope{kProcRoot, static_cast<std::uint32_t>(::getpid())});
  }

  std::string tone(double hz, double seconds = 8) {
    const auto path = dir_ / ("tone" + std::to_string(static_cast<int>(hz)) + ".wav");
    write_tone_wav(path, hz, seconds);
    return path.string();
  }

  TempDir dir_;
  SystemClock clock_;
};

TEST_F(RealPulse, EndpointTakesTheSinkFormat) {
  struct Case {
    std::string sink;
    LoopbackFormat want;
    std::string line;
  };
  const Case kCases[] = {
      {"rate=44100 channels=2",
       {44100, 2, 8},
       "endpoint mix format: 44100Hz 2ch 32bits block_align=8"},
      {"rate=48000 channels=6",
       {48000, 6, 24},
       "endpoint mix format: 48000Hz 6ch 32bits block_align=24"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sink);
    PulseDaemon daemon("sink_name=tlp_test " + c.sink);
    LogCapture log;
    auto capture = make_capture(true);
    const auto started = capture->init(std::nullopt);
    ASSERT_TRUE(started) << started.error().text;
    EXPECT_THAT(log.records(), Contains("INFO tessaline_pro::audio::wasapi: " + c.line));
    const Polled polled = poll_for(*capture, 0.3);
    std::size_t samples = 0;
    for (const auto& f : polled.frames) {
      EXPECT_EQ(f.sample_rate, c.want.sample_rate);
      EXPECT_EQ(f.channels, c.want.channels);
      EXPECT_EQ(f.data.size(), std::size_t{f.samples} * c.want.block_align);
      samples += f.samples;
    }
    // The null sink plays silence all along; the monitor hands it over as it goes.
    EXPECT_GE(samples, c.want.sample_rate * 3 / 10);
  }
}

TEST_F(RealPulse, ToneComesBackThroughOpusAt440Hz) {
  PulseDaemon daemon("sink_name=tlp_test rate=48000 channels=2");
  auto capture = make_capture(true);
  const auto started = capture->init(std::nullopt);
  ASSERT_TRUE(started) << started.error().text;
  ChildRun player({"paplay", tone(440)});
  const Polled polled = poll_for(*capture, 3);
  ASSERT_EQ(polled.rate, 48000u);
  const auto decoded = through_opus(polled);
  const auto window = last(decoded, 24000);
  EXPECT_NEAR(strongest_tone(window, 48000, 200, 2000, 5), 440, 5);
  // Played at 0.5; a poll that a loaded machine delays loses none of it.
  EXPECT_GT(tone_amplitude(window, 440, 48000), 0.4);
}

TEST_F(RealPulse, ProcessLoopbackLeavesOutTheBrowserTree) {
  PulseDaemon daemon("sink_name=tlp_test rate=44100 channels=2");
  // Another application, playing before the capture starts (found in the first listing). Both
  // tones outlast the test, however slowly it runs.
  ChildRun other({"paplay", tone(440, 30)});
  std::this_thread::sleep_for(300ms);
  // The stand-in browser, our direct child, whose own child starts playing once the capture runs
  // (followed through the server's events).
  ChildRun browser({"bash", "-c", "sleep 0.5; paplay " + tone(880, 30)});
  LogCapture log;
  auto capture = make_capture(false);
  const auto started = capture->init(static_cast<std::uint32_t>(browser.pid()));
  ASSERT_TRUE(started) << started.error().text;
  EXPECT_THAT(log.records(), Contains("INFO tessaline_pro::audio::wasapi: WASAPI loopback "
                                      "initialized [process-exclude]: 48000Hz 2ch block_align=4"));
  EXPECT_THAT(log.records(), Contains(HasSubstr("ciblée sur le navigateur WebView2 (pid " +
                                                std::to_string(browser.pid()) + ")")));
  const Polled polled = poll_for(*capture, 3);
  // Both tones played all along.
  auto inputs = run_program({"pactl", "list", "short", "sink-inputs"});
  ASSERT_TRUE(inputs);
  EXPECT_EQ(std::ranges::count(inputs->out, '\n'), 2) << inputs->out;
  ASSERT_EQ(polled.rate, 48000u);
  const auto window = last(polled.left, 24000);
  EXPECT_GT(tone_amplitude(window, 440, 48000), 0.2);
  EXPECT_LT(tone_amplitude(window, 880, 48000), 0.01);
}

// A player that starts once the capture runs is found through the server's events, and its
// stream is made then: a poll may come while the server is still setting that stream up.
TEST_F(RealPulse, ProcessLoopbackHearsAPlayerThatStartsLater) {
  PulseDaemon daemon("sink_name=tlp_test rate=48000 channels=2");
  ChildRun browser({"sleep", "30"});
  auto capture = make_capture(false);
  const auto started = capture->init(static_cast<std::uint32_t>(browser.pid()));
  ASSERT_TRUE(started) << started.error().text;
  ChildRun player({"paplay", tone(440)});
  const Polled polled = poll_for(*capture, 1);
  ASSERT_EQ(polled.rate, 48000u);
  EXPECT_GT(tone_amplitude(last(polled.left, 24000), 440, 48000), 0.2);
}

// The same moment made certain: a stream asked for while the loop's lock is held cannot have
// the server's answer yet. Until it has, it reads as empty, neither failed nor ended.
TEST_F(RealPulse, StreamBeingSetUpReadsEmpty) {
  PulseDaemon daemon("sink_name=tlp_test rate=48000 channels=2");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  auto client = PulseClient::connect("test", deadline);
  ASSERT_TRUE(client) << client.error().text;
  auto sink = (*client)->sink("tlp_test", deadline);
  ASSERT_TRUE(sink) << sink.error().text;
  RecordFormat wanted;
  wanted.source = sink->monitor_source;
  auto stream = (*client)->create_record("test", wanted);
  ASSERT_TRUE(stream) << stream.error().text;
  PulseClient::Lock lock(**client);
  ASSERT_TRUE((*stream)->connect_async(false));
  EXPECT_TRUE((*stream)->alive());
  EXPECT_FALSE((*stream)->ready());
  const auto size = (*stream)->readable_size();
  ASSERT_TRUE(size) << size.error().text;
  EXPECT_EQ(*size, 0u);
}

// A poll that comes late finds all the sound that arrived since the poll before, up to the newest
// second: the reply holds the time between them (less what the server may not have handed over
// yet), and nothing older is left for the next poll. A stream that kept 100 ms would give at most
// 4,800 frames; one that kept everything would give the rest of a long pause to the next poll.
TEST_F(RealPulse, LatePollFindsTheNewestSecond) {
  using std::chrono::steady_clock;
  const auto ms = [](steady_clock::duration d) {
    return std::int64_t{std::chrono::duration_cast<std::chrono::milliseconds>(d).count()};
  };
  for (const bool endpoint : {false, true}) {  // the endpoint last: its marker stays
    SCOPED_TRACE(endpoint ? "endpoint" : "process");
    PulseDaemon daemon("sink_name=tlp_test rate=48000 channels=2");
    ChildRun player({"paplay", tone(440, 20)});
    std::this_thread::sleep_for(300ms);  // found in the first listing
    // The stand-in browser, whose tree process loopback leaves out; the player is not in it.
    ChildRun browser({"sleep", "30"});
    auto capture = make_capture(endpoint);
    const auto started = capture->init(static_cast<std::uint32_t>(browser.pid()));
    ASSERT_TRUE(started) << started.error().text;
    ASSERT_EQ(poll_for(*capture, 0.3).rate, 48000u);
    for (const auto pause : {600ms, 1600ms}) {
      SCOPED_TRACE(pause.count());
      ASSERT_TRUE(capture->capture_frame());
      const auto drained = steady_clock::now();
      std::this_thread::sleep_for(pause);
      const auto late = steady_clock::now();
      const auto frame = capture->capture_frame();
      ASSERT_TRUE(frame) << frame.error().text;
      const std::int64_t kept = std::min<std::int64_t>(ms(late - drained), 1000);
      EXPECT_GE(std::int64_t{frame->samples}, 48 * (kept - 250)) << ms(late - drained) << " ms";
      // What the late poll left is what arrived once it began: its own reading time included,
      // nothing from before the pause.
      const auto next = capture->capture_frame();
      ASSERT_TRUE(next) << next.error().text;
      const std::int64_t since = ms(steady_clock::now() - late);
      EXPECT_LE(std::int64_t{next->samples}, 48 * (since + 100)) << since << " ms";
    }
  }
}

TEST_F(RealPulse, NoServerFailsWithTheEndpointText) {
  ScopedEnv env;
  env.set("PULSE_SERVER", ("unix:" + (dir_ / "none").string()).c_str());
  LogCapture log;
  auto capture = make_capture(false);
  auto r = capture->init(std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text,
            "CoCreateInstance(IMMDeviceEnumerator) failed: Connection refused (pulse error 6)");
  EXPECT_THAT(log.records(),
              Contains("WARN tessaline_pro::audio::wasapi: audio: process-loopback indisponible "
                       "(activation refusée: Connection refused (pulse error 6)) — repli loopback "
                       "endpoint (écho micro viewer possible)"));
}

TEST_F(RealPulse, ServerThatNeverAnswersTimesOut) {
  // A socket that takes connections and never says a word.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (dir_ / "silent").string();
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  ScopedEnv env;
  env.set("PULSE_SERVER", ("unix:" + path).c_str());
  LogCapture log;
  auto capture = make_capture(false, {.step_limit = 300ms});
  auto r = capture->init(std::nullopt);
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text,
            "CoCreateInstance(IMMDeviceEnumerator) failed: Timeout (pulse error 8)");
  EXPECT_THAT(log.records(),
              Contains("WARN tessaline_pro::audio::wasapi: audio: process-loopback indisponible "
                       "(activation process-loopback: timeout 3 s) — repli loopback endpoint (écho "
                       "micro viewer possible)"));
}

}  // namespace
}  // namespace audio
