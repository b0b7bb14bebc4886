// Turns failures of the main window's browser processes into recovery: a renderer that died is
// reloaded in place; a renderer that keeps dying (a fourth time within 600 s) or a browser
// process that died leads to a relaunch request. A browser that died takes every window with it
// (they are its windows), so whatever the relaunch request did the process then ends: a later
// launch starts afresh with windows that work. Runs on the main thread, where the framework
// reports process failures.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/result.h"

namespace shell {

class ProcessFailureHandler {
 public:
  using RequestRelaunch = std::function<void(const std::string& reason, int code)>;
  using Reload = std::function<Result<void>()>;
  // Ends the process once its browser is gone.
  using EndWithoutBrowser = std::function<void()>;

  ProcessFailureHandler(Clock& clock, RequestRelaunch request_relaunch, Reload reload,
                        EndWithoutBrowser end_without_browser);
  // `kind` 0: the browser process exited; 1: the page's renderer exited; others are only logged.
  void on_process_failed(int kind, std::int32_t exit_code);

 private:
  Clock& clock_;
  RequestRelaunch request_relaunch_;
  Reload reload_;
  EndWithoutBrowser end_without_browser_;
  std::deque<std::uint64_t> renderer_exits_;  // uptime of the reloaded renderer exits
};

}  // namespace shell
