#include "audio/loopback_capture.h"

#include <algorithm>
#include <cstring>

#include "audio/process_exclusion.h"
#include "platform/log.h"
#include "platform/machine_files.h"

namespace audio {
namespace {

constexpr std::uint32_t kIdleRate = 48000;
constexpr std::uint16_t kIdleChannels = 2;

}  // namespace

struct LoopbackCapture::Installed {
  std::unique_ptr<LoopbackStream> stream;
  std::string_view mode;  // "process-exclude", "endpoint(repli)" or "endpoint(forcé)"
  LoopbackFormat format;
  std::uint64_t bytes_captured = 0;
  std::uint64_t frames_captured = 0;
};

LoopbackCapture::LoopbackCapture(std::unique_ptr<AudioBackend> backend, Clock& clock,
                                 std::filesystem::path marker, ProcessScope scope)
    : backend_(std::move(backend)),
      clock_(&clock),
      marker_(std::move(marker)),
      scope_(std::move(scope)) {}

LoopbackCapture::LoopbackCapture(LoopbackCapture&& other) noexcept
    : backend_(std::move(other.backend_)),
      clock_(other.clock_),
      marker_(std::move(other.marker_)),
      scope_(std::move(other.scope_)),
      state_(other.state_),
      slot_(std::move(other.slot_)),
      generation_(other.generation_) {}

LoopbackCapture::~LoopbackCapture() = default;

Result<void> LoopbackCapture::init(std::optional<std::uint32_t> browser_pid) {
  hostlog::info(kAudioLog, "Initializing audio capture");
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(slot_mutex_);
    generation = ++generation_;
  }
  auto installed = std::make_unique<Installed>();
  if (machine_marker_set(marker_, FileOwner::RootOrUser)) {
    hostlog::warn(kLoopbackLog,
                  "audio: marqueur {} présent — loopback endpoint forcé (écho micro viewer "
                  "possible)",
                  marker_.string());
    auto endpoint = backend_->init_endpoint_loopback();
    if (!endpoint) return std::unexpected(endpoint.error());
    installed->stream = std::move(*endpoint);
    installed->mode = "endpoint(forcé)";
  } else {
    const std::string browser_image =
        browser_pid ? read_process_image_name(*browser_pid, scope_.proc).value_or("") : "";
    const std::uint32_t excluded =
        find_webview_browser_pid(scope_.own_pid, browser_image, snapshot_processes(scope_.proc));
    auto process = backend_->activate_process_loopback(excluded);
    if (process) {
      installed->stream = std::move(*process);
      installed->mode = "process-exclude";
    } else {
      hostlog::warn(kLoopbackLog,
                    "audio: process-loopback indisponible ({}) — repli loopback endpoint (écho "
                    "micro viewer possible)",
                    process.error().text);
      auto endpoint = backend_->init_endpoint_loopback();
      if (!endpoint) return std::unexpected(endpoint.error());
      installed->stream = std::move(*endpoint);
      installed->mode = "endpoint(repli)";
    }
  }
  installed->format = installed->stream->format();

  if (auto started = installed->stream->start(); !started) {
    return fail("IAudioClient::Start failed: " + started.error().text, started.error().code);
  }

  const LoopbackFormat f = installed->format;
  std::unique_ptr<Installed> previous;
  {
    std::lock_guard lock(slot_mutex_);
    if (generation_ != generation) {
      hostlog::info(kLoopbackLog, "audio: capture [{}] arrêtée pendant son démarrage",
                    installed->mode);
      previous = std::move(installed);  // torn down outside the lock
      return fail(std::string(kStoppedWhileStarting));
    }
    previous = std::exchange(slot_, std::move(installed));
    hostlog::info(kLoopbackLog, "WASAPI loopback initialized [{}]: {}Hz {}ch block_align={}",
                  slot_->mode, f.sample_rate, f.channels, f.block_align);
  }
  return {};  // `previous` is torn down here, outside the lock
}

Result<AudioFrame> LoopbackCapture::capture_frame() {
  AudioFrame frame;
  frame.timestamp = clock_->now_ms();
  std::lock_guard lock(slot_mutex_);
  if (!slot_) {
    frame.channels = kIdleChannels;
    frame.sample_rate = kIdleRate;
    return frame;
  }
  Installed& cap = *slot_;
  const std::size_t align = std::max<std::size_t>(cap.format.block_align, 1);
  const std::uint64_t limit = std::max(cap.format.sample_rate, kIdleRate);
  std::uint64_t total = 0;
  std::vector<std::uint8_t> data;
  while (total < limit) {
    auto size = cap.stream->next_packet_bytes();
    if (!size) return fail("GetNextPacketSize failed: " + size.error().text, size.error().code);
    if (*size == 0) break;
    auto packet = cap.stream->peek();
    if (!packet) return fail("GetBuffer failed: " + packet.error().text, packet.error().code);
    const std::size_t at = data.size();
    data.resize(at + packet->bytes);  // a hole reads as the zeros of its length
    if (!packet->hole()) std::memcpy(data.data() + at, packet->data.data(), packet->bytes);
    if (auto dropped = cap.stream->drop(); !dropped) {
      return fail("ReleaseBuffer failed: " + dropped.error().text, dropped.error().code);
    }
    total += packet->bytes / align;
  }
  cap.bytes_captured += data.size();
  cap.frames_captured += 1;
  frame.data = std::move(data);
  frame.samples = static_cast<std::uint32_t>(total);
  frame.channels = cap.format.channels;
  frame.sample_rate = cap.format.sample_rate;
  return frame;
}

void LoopbackCapture::stop() {
  std::lock_guard lock(slot_mutex_);
  ++generation_;
  if (!slot_) return;
  hostlog::info(kLoopbackLog, "audio: arrêt capture [{}]", slot_->mode);
  slot_.reset();
}

void LoopbackCapture::set_state(AudioCaptureState state) {
  std::lock_guard lock(state_mutex_);
  state_ = state;
}

AudioCaptureState LoopbackCapture::state() {
  std::lock_guard lock(state_mutex_);
  return state_;
}

AudioStats LoopbackCapture::stats() {
  std::lock_guard lock(slot_mutex_);
  if (!slot_) return {};
  return {slot_->bytes_captured, slot_->frames_captured, 0, 0};
}

void LoopbackCapture::reset_stats() {
  std::lock_guard lock(slot_mutex_);
  if (!slot_) return;
  slot_->bytes_captured = 0;
  slot_->frames_captured = 0;
}

}  // namespace audio
