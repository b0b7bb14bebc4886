#include "audio/audio_commands.h"

#include <vector>

#include "audio/loopback_capture.h"
#include "command/args.h"
#include "command/reply.h"
#include "framework/app_handle.h"
#include "platform/log.h"

namespace audio {
namespace {

// The capture and a state change with its log line.
void change_state(framework::Invocation& inv, AudioCaptureState state, std::string_view line) {
  command::Args args(inv);
  auto* capture = args.state<LoopbackCapture>();
  if (!capture) return;
  hostlog::info(kAudioLog, "{}", line);
  capture->set_state(state);
  command::reply(inv, nullptr);
}

}  // namespace

void init_audio(framework::Invocation inv) {
  command::Args args(inv);
  auto* capture = args.state<LoopbackCapture>();
  if (!capture) return;
  // Read and checked, never used: the capture format comes from the mode alone.
  if (!args.optional<AudioConfig>("config")) return;
  std::optional<std::uint32_t> browser;
  if (auto pid = inv.app().browser_pid(); pid && *pid > 0)
    browser = static_cast<std::uint32_t>(*pid);
  command::reply(inv, capture->init(browser));
}

void start_audio_capture(framework::Invocation inv) {
  change_state(inv, AudioCaptureState::Recording, "Starting audio capture");
}

void pause_audio_capture(framework::Invocation inv) {
  change_state(inv, AudioCaptureState::Paused, "Pausing audio capture");
}

void resume_audio_capture(framework::Invocation inv) {
  change_state(inv, AudioCaptureState::Recording, "Resuming audio capture");
}

void stop_audio_capture(framework::Invocation inv) {
  command::Args args(inv);
  auto* capture = args.state<LoopbackCapture>();
  if (!capture) return;
  hostlog::info(kAudioLog, "Stopping audio capture");
  capture->set_state(AudioCaptureState::Stopped);
  capture->stop();
  command::reply(inv, nullptr);
}

void get_audio_state(framework::Invocation inv) {
  command::Args args(inv);
  auto* capture = args.state<LoopbackCapture>();
  if (!capture) return;
  command::reply(inv, capture->state());
}

void capture_audio_frame(framework::Invocation inv) {
  command::Args args(inv);
  auto* capture = args.state<LoopbackCapture>();
  if (!capture) return;
  command::reply(inv, capture->capture_frame());
}

void get_audio_stats(framework::Invocation inv) {
  command::Args args(inv);
  auto* capture = args.state<LoopbackCapture>();
  if (!capture) return;
  command::reply(inv, capture->stats());
}

void reset_audio_stats(framework::Invocation inv) {
  command::Args args(inv);
  auto* capture = args.state<LoopbackCapture>();
  if (!capture) return;
  hostlog::info(kAudioLog, "Resetting audio stats");
  capture->reset_stats();
  command::reply(inv, nullptr);
}

void get_audio_config(framework::Invocation inv) {
  command::reply(inv, AudioConfig{});
}

void list_audio_devices(framework::Invocation inv) {
  command::reply(inv, std::vector<AudioDevice>{{"default", "Default Audio Device", true, true}});
}

}  // namespace audio
