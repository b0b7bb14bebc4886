#include "audio/pulse_loopback_source.h"

#include <cstring>
#include <map>
#include <vector>

#include "audio/input_mixer.h"
#include "audio/loopback_capture.h"
#include "audio/process_exclusion.h"
#include "audio/pulse_client.h"
#include "config/identity.h"
#include "platform/log.h"

namespace audio {
namespace {

using std::chrono::steady_clock;

constexpr std::uint32_t kProcessRate = 48000;
constexpr std::uint16_t kProcessChannels = 2;

Error with_prefix(std::string_view prefix, const Error& e) {
  return Error{e.code, std::string(prefix) + e.text};
}

LoopbackPacket to_packet(const PulseRecordStream::Chunk& chunk) {
  if (!chunk.data) return LoopbackPacket{{}, chunk.bytes};
  return LoopbackPacket{{chunk.data, chunk.bytes}, chunk.bytes};
}

// ---- endpoint loopback ----

class PulseEndpointStream final : public LoopbackStream {
 public:
  PulseEndpointStream(std::unique_ptr<PulseClient> client,
                      std::unique_ptr<PulseRecordStream> stream, LoopbackFormat format,
                      std::chrono::milliseconds step_limit)
      : client_(std::move(client)),
        stream_(std::move(stream)),
        format_(format),
        step_limit_(step_limit) {}

  LoopbackFormat format() const override { return format_; }
  Result<void> start() override {
    return stream_->set_corked(false, steady_clock::now() + step_limit_);
  }
  Result<std::size_t> next_packet_bytes() override { return stream_->readable_size(); }
  Result<LoopbackPacket> peek() override {
    auto chunk = stream_->peek();
    if (!chunk) return std::unexpected(chunk.error());
    return to_packet(*chunk);
  }
  Result<void> drop() override { return stream_->drop(); }

 private:
  std::unique_ptr<PulseClient> client_;  // declared first: outlives its stream
  std::unique_ptr<PulseRecordStream> stream_;
  LoopbackFormat format_;
  std::chrono::milliseconds step_limit_;
};

// ---- process loopback ----

class PulseProcessStream final : public LoopbackStream {
 public:
  PulseProcessStream(std::unique_ptr<PulseClient> client, SinkInfo sink, std::uint32_t excluded,
                     std::filesystem::path proc, std::chrono::milliseconds step_limit)
      : client_(std::move(client)),
        sink_(std::move(sink)),
        excluded_(excluded),
        proc_(std::move(proc)),
        step_limit_(step_limit) {}

  // Neither events nor answers reach this object once its members start going.
  ~PulseProcessStream() override { client_->unwatch(); }

  // The first listing and the per-input streams for it; fails with the server's error, or the
  // first per-input stream that could not be made.
  Result<void> activate(Deadline deadline) {
    auto watched = client_->watch_sink_inputs(
        [this](SinkInputEvent e, std::uint32_t index) { on_event(e, index); },
        [this](std::vector<SinkInput> inputs) { on_listing(inputs); }, deadline);
    if (!watched) return watched;
    PulseClient::Lock lock(*client_);
    auto settled = client_->wait_until(
        [this] {
          for (const auto& [index, m] : monitors_) {
            if (m->alive() && !m->ready()) return false;
          }
          return true;
        },
        deadline);
    if (!settled) return settled;
    if (setup_failure_) return std::unexpected(*setup_failure_);
    for (const auto& [index, m] : monitors_) {
      // An input that ended meanwhile is no failure of ours.
      if (auto f = m->failure(); f && f->code != kPulseNoEntity) return std::unexpected(*f);
    }
    return {};
  }

  LoopbackFormat format() const override {
    return {kProcessRate, kProcessChannels, kProcessChannels * 2};
  }

  // Uncorks the streams of the first listing (those that came later were never corked). A
  // stream may end meanwhile: only a live one's failure counts.
  Result<void> start() override {
    std::vector<std::shared_ptr<PulseRecordStream>> current;
    {
      PulseClient::Lock lock(*client_);
      for (const auto& [index, m] : monitors_) {
        if (m->ready()) current.push_back(m);
      }
    }
    const Deadline deadline = steady_clock::now() + step_limit_;
    for (const auto& m : current) {
      auto uncorked = m->set_corked(false, deadline);
      if (!uncorked && m->alive()) return uncorked;
    }
    return {};
  }

  Result<std::size_t> next_packet_bytes() override {
    PulseClient::Lock lock(*client_);
    if (auto alive = client_->check_alive(); !alive) return std::unexpected(alive.error());
    std::vector<std::uint32_t> ended;
    for (const auto& [index, m] : monitors_) {
      if (!m->alive() || !take(index, *m)) ended.push_back(index);
    }
    for (auto index : ended) remove_monitor(index);
    const auto mixed = mixer_.mix();
    packet_.resize(mixed.size() * sizeof(std::int16_t));
    if (!packet_.empty()) std::memcpy(packet_.data(), mixed.data(), packet_.size());
    return packet_.size();
  }

  Result<LoopbackPacket> peek() override { return LoopbackPacket{packet_, packet_.size()}; }

  Result<void> drop() override {
    packet_.clear();
    return {};
  }

 private:
  // Moves what one input's stream holds into the mixer; false when the stream broke.
  bool take(std::uint32_t index, PulseRecordStream& m) {
    for (;;) {
      auto size = m.readable_size();
      if (!size) return false;
      if (*size == 0) return true;
      auto chunk = m.peek();
      if (!chunk) return false;
      if (chunk->bytes == 0) return true;
      const std::size_t frames = chunk->bytes / (kProcessChannels * sizeof(std::int16_t));
      if (chunk->data) {
        std::vector<std::int16_t> samples(frames * kProcessChannels);
        std::memcpy(samples.data(), chunk->data, samples.size() * sizeof(std::int16_t));
        mixer_.push(index, samples);
      } else {
        mixer_.push_silence(index, frames);
      }
      if (!m.drop()) return false;
    }
  }

  // Loop thread, once: the inputs playing when we started watching.
  void on_listing(const std::vector<SinkInput>& inputs) {
    const auto snapshot = snapshot_processes(proc_);
    for (const auto& input : inputs) {
      if (is_monitored(input, sink_.index, excluded_, snapshot)) add_monitor(input.index);
    }
    listed_ = true;
  }

  // Loop thread. Events sent before the listing are already in it.
  void on_event(SinkInputEvent event, std::uint32_t index) {
    if (!listed_) return;
    if (event == SinkInputEvent::Removed) {
      remove_monitor(index);
      return;
    }
    client_->query_sink_input(index, [this, index](std::optional<SinkInput> input) {
      if (!input) {
        remove_monitor(index);
        return;
      }
      // The process tree is read only for an input that could be recorded.
      const bool candidate = input->sink == sink_.index && input->process_id.has_value();
      const bool wanted =
          is_monitored(*input, sink_.index, excluded_,
                       candidate ? snapshot_processes(proc_) : std::vector<ProcessEntry>{});
      if (wanted && !monitors_.contains(index)) add_monitor(index);
      if (!wanted && monitors_.contains(index)) remove_monitor(index);
    });
  }

  // Under the loop's lock.
  void add_monitor(std::uint32_t index) {
    RecordFormat wanted;
    wanted.source = sink_.monitor_source;
    wanted.type = SampleType::S16;
    wanted.rate = kProcessRate;
    wanted.channels = kProcessChannels;
    wanted.sink_input = index;
    auto stream = client_->create_record("loopback input", wanted);
    // The first listing's streams wait corked for start(); later ones join a running capture.
    Result<void> connected =
        stream ? (*stream)->connect_async(!listed_) : Result<void>(std::unexpected(stream.error()));
    if (!connected) {
      hostlog::debug(kLoopbackLog, "audio: entrée {} non enregistrée: {}", index,
                     connected.error().text);
      if (!listed_ && !setup_failure_) setup_failure_ = connected.error();
      return;
    }
    monitors_[index] = std::move(*stream);
  }

  void remove_monitor(std::uint32_t index) {
    mixer_.remove(index);
    monitors_.erase(index);
  }

  std::unique_ptr<PulseClient> client_;  // declared first: outlives the monitors
  SinkInfo sink_;
  std::uint32_t excluded_;
  std::filesystem::path proc_;
  std::chrono::milliseconds step_limit_;
  // Guarded by the loop's lock.
  bool listed_ = false;
  std::optional<Error> setup_failure_;
  std::map<std::uint32_t, std::shared_ptr<PulseRecordStream>> monitors_;
  InputMixer mixer_;
  // The mixed packet between next_packet_bytes() and drop(); the capture's lock guards it.
  std::vector<std::byte> packet_;
};

}  // namespace

Result<std::unique_ptr<LoopbackStream>> PulseLoopbackSource::activate_process_loopback(
    std::uint32_t excluded_pid) {
  const Deadline deadline = steady_clock::now() + options_.activation_limit;
  auto refused = [](const Error& e) -> std::unexpected<Error> {
    if (e.code == kPulseTimeout) return fail("activation process-loopback: timeout 3 s", e.code);
    return std::unexpected(with_prefix("activation refusée: ", e));
  };
  auto client = PulseClient::connect(std::string(config::kProductName), deadline);
  if (!client) return refused(client.error());
  auto name = (*client)->default_sink(deadline);
  if (!name) return refused(name.error());
  auto sink = (*client)->sink(*name, deadline);
  if (!sink) return refused(sink.error());
  auto stream = std::make_unique<PulseProcessStream>(
      std::move(*client), std::move(*sink), excluded_pid, options_.proc, options_.step_limit);
  if (auto active = stream->activate(deadline); !active) {
    if (active.error().code == kPulseTimeout) return refused(active.error());
    return std::unexpected(with_prefix("Initialize(process-loopback): ", active.error()));
  }
  return stream;
}

Result<std::unique_ptr<LoopbackStream>> PulseLoopbackSource::init_endpoint_loopback() {
  const Deadline deadline = steady_clock::now() + options_.step_limit;
  auto client = PulseClient::connect(std::string(config::kProductName), deadline);
  if (!client) {
    return std::unexpected(
        with_prefix("CoCreateInstance(IMMDeviceEnumerator) failed: ", client.error()));
  }
  auto name = (*client)->default_sink(deadline);
  if (!name) return std::unexpected(with_prefix("GetDefaultAudioEndpoint failed: ", name.error()));
  auto sink = (*client)->sink(*name, deadline);
  if (!sink) return std::unexpected(with_prefix("GetDefaultAudioEndpoint failed: ", sink.error()));

  RecordFormat wanted;
  wanted.source = sink->monitor_source;
  wanted.type = SampleType::F32;
  wanted.rate = sink->rate;
  wanted.channels = sink->channels;
  wanted.channel_map = sink->channel_map;
  if (auto ok = PulseClient::check_format(wanted); !ok) {
    return std::unexpected(with_prefix("GetMixFormat failed: ", ok.error()));
  }
  auto stream = (*client)->create_record("loopback", wanted);
  if (!stream) {
    return std::unexpected(
        with_prefix("IMMDevice::Activate(IAudioClient) failed: ", stream.error()));
  }
  if (auto connected = (*stream)->connect(deadline); !connected) {
    return std::unexpected(with_prefix("IAudioClient::Initialize failed: ", connected.error()));
  }
  const LoopbackFormat format{wanted.rate, wanted.channels,
                              static_cast<std::uint16_t>(wanted.channels * sizeof(float))};
  hostlog::info(kLoopbackLog, "endpoint mix format: {}Hz {}ch {}bits block_align={}",
                format.sample_rate, format.channels, 32, format.block_align);
  return std::make_unique<PulseEndpointStream>(std::move(*client), std::move(*stream), format,
                                               options_.step_limit);
}

}  // namespace audio
