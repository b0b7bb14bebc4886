// The shell's command surface on the fake backend: windows "main", "chat" and "safety" (and any
// extra labels a test asks for, such as the session windows) built hidden, the dispatcher as the
// command handler, and the shell's managed states (the access grant on the system clock and the
// audit state among them) unless a test leaves them out. Page calls are made as the bridge makes
// them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "command/async_runtime.h"
#include "command/jit_grant.h"
#include "framework/builder.h"
#include "framework/fake/fake_runtime.h"
#include "platform/clock.h"
#include "shell/dispatcher.h"
#include "shell/ui_watchdog.h"

namespace shell {

class ShellApp {
 public:
  explicit ShellApp(bool with_states = true, const std::vector<std::string>& extra_windows = {});

  // A call from the window `label` and its answer: given before the call returns for a command
  // answered on the page-call thread, awaited for five seconds at least for the others.
  framework::Answer call(const std::string& command,
                         framework::Body body = framework::Json::object(),
                         const std::string& label = "main");
  // A call of an asynchronous command: waits until the runtime's task has answered it (a call
  // left unanswered for a second fails the test with "no answer").
  framework::Answer call_async(const std::string& command,
                               framework::Body body = framework::Json::object(),
                               const std::string& label = "main");

  // The managed access grant (copies share it), for tests that arm or clear it.
  const command::JitGrantTable& grant();
  // What the main page's reports recorded.
  const ui_watchdog::UiHealth& ui_health() const { return ui_health_; }
  framework::FakeWindow& window(const std::string& label) { return *fake_->fake_window(label); }
  framework::AppHandle handle() { return app_->handle(); }
  framework::FakeRuntime& fake() { return *fake_; }

 private:
  // Read by the managed states, so declared before the application that owns them.
  SystemClock clock_;
  ui_watchdog::UiHealth ui_health_;
  // Room for a call that comes while the previous one's thread is still returning.
  command::AsyncRuntime runtime_{1, 4 + command::AsyncRuntime::kBlockingReserve};
  Dispatcher dispatcher_{runtime_};
  framework::FakeRuntime* fake_ = nullptr;
  std::unique_ptr<framework::App> app_;
};

// An answer in one line, for comparisons: "ok <compact JSON>", "ok <n bytes>" or "error <text>".
std::string show(const framework::Answer& answer);

}  // namespace shell
