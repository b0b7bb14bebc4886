#include "shell/shell_app.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "capture/overlay_states.h"
#include "command/audit_state.h"
#include "command/jit_grant.h"
#include "command/managed_states.h"
#include "files/recording.h"
#include "files/transfer_table.h"
#include "files/write_sessions.h"
#include "session/chat_queues.h"
#include "session/safety_lists.h"
#include "session/webrtc_state.h"
#include "shell/command_table.h"
#include "shell/ui_watchdog.h"

namespace shell {

ShellApp::ShellApp(bool with_states, const std::vector<std::string>& extra_windows) {
  framework::AppConfig config;
  config.identifier = "test.shell";
  std::vector<std::string> labels = {"main", "chat", "safety"};
  labels.insert(labels.end(), extra_windows.begin(), extra_windows.end());
  for (const auto& label : labels) {
    framework::WindowDefinition d;
    d.label = label;
    d.url = label + ".html";
    d.visible = false;
    config.windows.push_back(d);
  }
  framework::Builder builder;
  if (with_states) {
    builder.manage(command::AppState("123456789"))
        .manage(command::GuestRevokeInfo())
        .manage(command::ActiveViewers())
        .manage(command::CloseConfirmPending());
    builder.manage(command::JitGrantTable(clock_)).manage(audit::AuditState());
    builder.manage(ui_watchdog::UiHealthSlot{&ui_health_});
    // The features' own states, as start-up builds them.
    builder.manage(files::TransferTable(clock_))
        .manage(files::WriteSessions())
        .manage(files::RecordingService(clock_));
    builder.manage(CallStrands{&dispatcher_});
    builder.manage(session::WebRtcStore())
        .manage(session::SafetyLists())
        .manage(session::ChatQueues());
    auto overlays = std::make_shared<capture::OverlayStates>();
    builder.manage(capture::OverlayService(overlays, capture::x11_overlay_spawner(overlays)));
    builder.manage(overlays->exclusion);
  }
  builder.invoke_handler(
      [this](framework::Invocation inv) { return dispatcher_.dispatch_command(std::move(inv)); });
  auto app = builder.build(
      config, [this](framework::AppCore& core) -> Result<std::unique_ptr<framework::Runtime>> {
        auto rt = std::make_unique<framework::FakeRuntime>(core);
        fake_ = rt.get();
        return std::unique_ptr<framework::Runtime>(std::move(rt));
      });
  if (!app) throw std::runtime_error(app.error().text);
  app_ = std::move(*app);
  (void)app_->run();  // builds the windows and drains the start-up work
}

const command::JitGrantTable& ShellApp::grant() {
  const auto* grant = app_->handle().state<command::JitGrantTable>();
  if (grant == nullptr) throw std::runtime_error("no access grant managed");
  return *grant;
}

framework::Answer ShellApp::call(const std::string& command, framework::Body body,
                                 const std::string& label) {
  auto pending = fake_->call(label, command, std::move(body));
  fake_->drain();
  if (*pending.answer) return **pending.answer;
  // Only a command that runs off the page-call thread may answer later.
  const Command* row = find_command(command);
  if (row == nullptr || row->kind == CommandKind::Immediate || row->kind == CommandKind::Browser) {
    throw std::runtime_error("no answer to " + command);
  }
  // The disk and the blocking pool's threads may be slow on a loaded machine: a call that stays
  // unanswered this long is a fault, not a slow machine.
  for (int i = 0; i < 2500 && !*pending.answer; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!*pending.answer) throw std::runtime_error("no answer to " + command);
  return **pending.answer;
}

framework::Answer ShellApp::call_async(const std::string& command, framework::Body body,
                                       const std::string& label) {
  auto pending = fake_->call(label, command, std::move(body));
  for (int i = 0; i < 500 && !*pending.answer; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!*pending.answer) return framework::Answer{false, {}, "no answer"};
  return **pending.answer;
}

std::string show(const framework::Answer& answer) {
  if (!answer.ok) return "error " + answer.error;
  if (const auto* bytes = std::get_if<framework::Bytes>(&answer.reply)) {
    return "ok " + std::to_string(bytes->size()) + " bytes";
  }
  return "ok " + std::get<framework::Json>(answer.reply).dump();
}

}  // namespace shell
