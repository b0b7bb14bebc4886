// Benchmark of the system-sound path against a private PulseAudio daemon playing a tone:
//
// 1. CPU time per second of sound of capture_audio_frame + encode_audio_frame through their
//    handlers, as the dispatcher calls them (request parsed from JSON text, reply written as
//    JSON text), polled every 20 ms as the page does, in process-loopback and endpoint mode;
//    beside a bare pa_simple read of the same sink's monitor + opus_encode loop.
// 2. Capture-to-packet latency: a child process writes 20 ms bursts into the sink between
//    stretches of silence; from the write of a burst to the first Opus packet carrying it
//    (median and 95th percentile).
//
// Run by hand, from a release build: build/release/tests/bench/tlp_audio_benchmark [seconds]
#include <opus/opus.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio/loopback_capture.h"
#include "audio/opus_encoder.h"
#include "audio/pulse_loopback_source.h"
#include "shell/shell_app.h"
#include "support/pulse_daemon.h"
#include "support/temp_dir.h"
#include "support/tone.h"

namespace {

using framework::Json;
using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr int kFrame = 960;

double cpu_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::int64_t monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// The page's side: interleaved 16-bit stereo values at 48 kHz from one capture reply.
std::vector<int> page_values(const Json& frame) {
  std::vector<int> out;
  const auto& data = frame["data"];
  const std::uint32_t samples = frame["samples"];
  const std::uint32_t channels = frame["channels"];
  if (samples == 0) return out;
  const std::size_t width = data.size() / (samples * channels);
  std::vector<std::uint8_t> bytes(data.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = data[i];
  for (std::size_t i = 0; i < samples; ++i) {
    for (std::size_t c = 0; c < 2; ++c) {
      const std::uint8_t* p =
          bytes.data() + (i * channels + std::min<std::size_t>(c, channels - 1)) * width;
      if (width == 2) {
        std::int16_t v;
        std::memcpy(&v, p, 2);
        out.push_back(v);
      } else {
        float v;
        std::memcpy(&v, p, 4);
        out.push_back(static_cast<int>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767)));
      }
    }
  }
  return out;
}

// The program's path through its handlers, polled as the page polls.
class HandlerPath {
 public:
  // Process loopback leaves out the tree of a stand-in browser (a sleeping child), so that the
  // players, our children too, are heard.
  explicit HandlerPath(bool endpoint) {
    if (endpoint) write_file(dir_ / "marker", "");
    app_.fake().browser_pid_value = browser_.pid();
    app_.handle().manage(audio::LoopbackCapture(std::make_unique<audio::PulseLoopbackSource>(),
                                                clock_, dir_ / "marker",
                                                {"/proc", static_cast<std::uint32_t>(::getpid())}));
    app_.handle().manage(audio::OpusEncoderSlot(clock_));
    if (!app_.call_async("init_audio").ok) throw std::runtime_error("init_audio");
    (void)app_.call("init_opus_encoder");
    (void)app_.call("start_audio_capture");
  }
  // Mean CPU time of each command's calls on the calling thread (the PulseAudio client's thread
  // counts in the totals only).
  void print_commands() const {
    for (const auto& [command, cpu] : command_cpu_) {
      std::printf("    %-20s %7.1f us a call\n", command.c_str(),
                  cpu * 1e6 / command_calls_.at(command));
    }
  }

  ~HandlerPath() {
    (void)app_.call("stop_audio_capture");
    (void)app_.call("stop_opus_encoder");
  }

  // One poll: the packets it produced. `page_cpu` gathers the CPU time the page's own work took.
  // `burst_in_packet` is set when a packet carried loud sound.
  int poll(double& page_cpu, bool* burst_in_packet = nullptr) {
    const Json frame = native("capture_audio_frame", "{}", page_cpu);
    double t = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    const auto values = page_values(frame);
    queue_.insert(queue_.end(), values.begin(), values.end());
    page_cpu += cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - t;
    int packets = 0;
    while (queue_.size() >= 2 * kFrame) {
      t = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
      Json request = Json::object();
      request["pcmData"] = std::vector<int>(queue_.begin(), queue_.begin() + 2 * kFrame);
      const bool carries = std::any_of(queue_.begin(), queue_.begin() + 2 * kFrame,
                                       [](int v) { return std::abs(v) > 8000; });
      queue_.erase(queue_.begin(), queue_.begin() + 2 * kFrame);
      const std::string text = request.dump();
      page_cpu += cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - t;
      const Json packet = native("encode_audio_frame", text, page_cpu);
      if (!packet["data"].empty()) ++packets;
      if (burst_in_packet && carries) *burst_in_packet = true;
    }
    return packets;
  }

 private:
  // As the bridge hands a call over: the request text parsed, the reply written as text. The
  // page's reading of that text counts in `page_cpu`.
  Json native(const std::string& command, const std::string& request, double& page_cpu) {
    const double start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    auto answer = app_.call(command, Json::parse(request));
    if (!answer.ok) throw std::runtime_error(command + ": " + answer.error);
    const std::string reply = std::get<Json>(answer.reply).dump();
    command_cpu_[command] += cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - start;
    ++command_calls_[command];
    const double read = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    Json parsed = Json::parse(reply);
    page_cpu += cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - read;
    return parsed;
  }

  TempDir dir_;
  ChildRun browser_{{"sleep", "3600"}};
  SystemClock clock_;
  shell::ShellApp app_;
  std::vector<int> queue_;
  std::map<std::string, double> command_cpu_;
  std::map<std::string, int> command_calls_;
};

struct CpuFigure {
  double cpu_per_second_ms = 0;
  int packets = 0;
};

CpuFigure run_handlers(bool endpoint, double seconds) {
  HandlerPath path(endpoint);
  // Let the first buffered stretch pass.
  double ignored = 0;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(20ms);
    path.poll(ignored);
  }
  double page_cpu = 0;
  int packets = 0;
  const double start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  auto next = std::chrono::steady_clock::now();
  while (packets < seconds * 50) {
    next += 20ms;
    std::this_thread::sleep_until(next);
    packets += path.poll(page_cpu);
  }
  const double cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - start - page_cpu;
  path.print_commands();
  return {cpu * 1000 / (packets / 50.0), packets};
}

CpuFigure run_bare(double seconds) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = kRate / 100 * 4;
  int error = 0;
  pa_simple* s = pa_simple_new(nullptr, "bench", PA_STREAM_RECORD, "tlp_test.monitor", "bare",
                               &spec, nullptr, &attr, &error);
  if (!s) throw std::runtime_error(std::string("pa_simple_new: ") + pa_strerror(error));
  OpusEncoder* enc = opus_encoder_create(kRate, 2, OPUS_APPLICATION_AUDIO, &error);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(64000));
  opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
  opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
  std::vector<opus_int16> pcm(2 * kFrame);
  std::vector<unsigned char> packet(4000);
  for (int i = 0; i < 50; ++i) pa_simple_read(s, pcm.data(), pcm.size() * 2, &error);
  const double start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  int packets = 0;
  double encode_cpu = 0;
  while (packets < seconds * 50) {
    if (pa_simple_read(s, pcm.data(), pcm.size() * 2, &error) < 0) break;
    const double t = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    if (opus_encode(enc, pcm.data(), kFrame, packet.data(), 4000) > 0) ++packets;
    encode_cpu += cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - t;
  }
  const double cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - start;
  std::printf("    opus_encode alone    %7.1f us a call\n", encode_cpu * 1e6 / packets);
  opus_encoder_destroy(enc);
  pa_simple_free(s);
  return {cpu * 1000 / (packets / 50.0), packets};
}

// Child: 20 ms bursts of a 1 kHz tone between 480 ms of silence, written as the sink takes them;
// the monotonic time of each burst's write goes to `log`, one a line.
int write_bursts(const char* log, int bursts) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = kRate / 50 * 4;  // 20 ms in flight
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  int error = 0;
  pa_simple* s = pa_simple_new(nullptr, "bursts", PA_STREAM_PLAYBACK, nullptr, "bursts", &spec,
                               nullptr, &attr, &error);
  if (!s) return 1;
  std::ofstream out(log);
  std::vector<std::int16_t> silence(2 * kFrame, 0), burst(2 * kFrame);
  for (int i = 0; i < kFrame; ++i) {
    burst[2 * i] = burst[2 * i + 1] =
        static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * 1000 * i / kRate));
  }
  for (int b = 0; b < bursts; ++b) {
    for (int i = 0; i < 24; ++i) pa_simple_write(s, silence.data(), silence.size() * 2, &error);
    out << monotonic_ns() << "\n" << std::flush;
    pa_simple_write(s, burst.data(), burst.size() * 2, &error);
  }
  pa_simple_drain(s, &error);
  pa_simple_free(s);
  return 0;
}

void measure_latency(const char* self, int bursts) {
  TempDir dir;
  const std::string log = (dir / "bursts").string();
  HandlerPath path(/*endpoint=*/true);
  ChildRun writer({self, "--write-bursts", log, std::to_string(bursts)});
  std::vector<double> latencies_ms;
  double page_cpu = 0;
  std::size_t seen = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(bursts / 2 + 10);
  auto next = std::chrono::steady_clock::now();
  bool in_burst = false;
  while (latencies_ms.size() < static_cast<std::size_t>(bursts) &&
         std::chrono::steady_clock::now() < end) {
    next += 20ms;
    std::this_thread::sleep_until(next);
    bool carried = false;
    path.poll(page_cpu, &carried);
    if (carried && !in_burst) {
      const std::int64_t now = monotonic_ns();
      std::ifstream in(log);
      std::vector<std::int64_t> writes;
      for (std::int64_t t; in >> t;) writes.push_back(t);
      if (writes.size() > seen) {
        latencies_ms.push_back(static_cast<double>(now - writes[seen]) / 1e6);
        seen = writes.size();
      }
    }
    in_burst = carried;
  }
  std::ranges::sort(latencies_ms);
  if (latencies_ms.empty()) {
    std::printf("latency: no burst came back\n");
    return;
  }
  const auto at = [&](double q) {
    return latencies_ms[std::min(latencies_ms.size() - 1,
                                 static_cast<std::size_t>(q * latencies_ms.size()))];
  };
  std::printf("capture-to-packet latency over %zu bursts: median %.1f ms, p95 %.1f ms\n",
              latencies_ms.size(), at(0.5), at(0.95));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--write-bursts") {
    return write_bursts(argv[2], std::atoi(argv[3]));
  }
  const double seconds = argc >= 2 ? std::atof(argv[1]) : 10;
  PulseDaemon daemon("sink_name=tlp_test rate=48000 channels=2");
  TempDir dir;
  const std::string tone = (dir / "tone.wav").string();
  // Long enough for the three runs and their warm-ups.
  write_tone_wav(tone, 440, 3 * seconds + 30);
  {
    ChildRun player({"paplay", tone});
    std::this_thread::sleep_for(500ms);
    const CpuFigure bare = run_bare(seconds);
    const CpuFigure process = run_handlers(false, seconds);
    const CpuFigure endpoint = run_handlers(true, seconds);
    std::printf("CPU per second of sound (%g s each):\n", seconds);
    std::printf("  bare pa_simple + opus_encode:       %6.2f ms\n", bare.cpu_per_second_ms);
    std::printf("  handlers, process loopback:          %6.2f ms (%.2fx)\n",
                process.cpu_per_second_ms, process.cpu_per_second_ms / bare.cpu_per_second_ms);
    std::printf("  handlers, endpoint loopback:         %6.2f ms (%.2fx)\n",
                endpoint.cpu_per_second_ms, endpoint.cpu_per_second_ms / bare.cpu_per_second_ms);
  }
  measure_latency(argv[0], 40);
  return 0;
}
