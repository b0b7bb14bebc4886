// Page calls through the real dispatcher on the fake backend: a command of the table, a calling
// window and a body of any bytes, read as the bridge reads it (strict JSON, or raw bytes). Every
// command here keeps its effects inside the process (states, queues, fake windows); commands
// that reach the system (files, processes, X, the supervisor, the network) are left out, since
// a fuzzer would act on the machine it runs on.
// Oracle: every call is answered, and every answer can be written to the page.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge_body.h"
#include "fuzz_support.h"
#include "session_windows/session_slots.h"
#include "shell/command_table.h"
#include "shell/shell_app.h"

namespace {

constexpr std::string_view kCommands[] = {
    "get_status",
    "set_active_viewers",
    "take_close_confirm_pending",
    "show_window",
    "hide_main_window",
    "minimize_main_window",
    "main_window_is_visible",
    "set_host_capture_window",
    "set_window_fullscreen",
    "chat_drain_outbox",
    "chat_drain_pending",
    "chat_relay_in",
    "chat_send",
    "chat_set_title",
    "open_chat_window",
    "open_safety_window",
    "close_safety_window",
    "safety_dismiss",
    "safety_drain_dismissed",
    "safety_pull",
    "safety_push",
    "set_guest_revoke_info",
    "jit_arm",
    "jit_disarm",
    "jit_status",
    "init_webrtc",
    "get_webrtc_config",
    "update_turn_servers",
    "set_webrtc_session",
    "create_webrtc_offer",
    "create_webrtc_answer",
    "get_webrtc_connection_state",
    "update_webrtc_connection_state",
    "get_webrtc_ice_state",
    "update_webrtc_ice_state",
    "set_webrtc_data_channel_ready",
    "is_webrtc_connected",
    "is_webrtc_data_channel_ready",
    "get_webrtc_stats",
    "close_webrtc",
    "session_window_claim",
    "session_window_open",
    "session_window_set_title",
};
constexpr const char* kWindows[] = {"main", "chat", "safety"};

using fuzz::check;

// Every listed name is a command of the table answered at once, so a renamed one fails at once.
bool commands_listed() {
  for (std::string_view name : kCommands) {
    const shell::Command* c = shell::find_command(name);
    check(c != nullptr &&
          (c->kind == shell::CommandKind::Immediate || c->kind == shell::CommandKind::Browser));
  }
  return true;
}

// One app for the whole run, with the session windows' table as start-up manages it: the
// commands' state lives on from call to call.
shell::ShellApp& app() {
  [[maybe_unused]] static const bool listed = commands_listed();
  static shell::ShellApp app;
  [[maybe_unused]] static const bool managed = [] {
    app.handle().manage(session_windows::SessionSlotTable());
    return true;
  }();
  return app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string command(in.PickValueInArray(kCommands));
  const std::string label = in.PickValueInArray(kWindows);
  const bool raw = in.ConsumeBool();
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  auto body = fuzz::bridge_body(raw, bytes);
  if (!body) return 0;  // refused by the bridge before any command runs
  // call() throws when a call stays unanswered; the exception ends the run as a crash.
  const framework::Answer answer = app().call(command, std::move(*body), label);
  if (answer.ok) {
    if (const auto* json = std::get_if<framework::Json>(&answer.reply)) (void)json->dump();
  }
  return 0;
}
