// Starts the host as the stub's child, as the supervisor does, and reports each exit:
//   {"program": path (default: the host built beside the stub), "args": [...],
//    "env": {"NAME": "value"}, "relaunch_on": [75, 76, 77], "max_runs": 1}
// The host runs again while its exit code is in "relaunch_on", up to "max_runs" runs in all.
// The host's standard output goes to the stub's standard error, so that the stub's own output
// stays one JSON event per line.
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/result.h"

namespace stub {

class HostRunner {
 public:
  // `on_done` runs on the runner's thread with the last run's exit code (-1 after a signal).
  explicit HostRunner(std::function<void(int)> on_done) : on_done_(std::move(on_done)) {}
  ~HostRunner() { stop(); }

  Result<void> start(const nlohmann::json& config);
  // Ends a running host (SIGTERM) and joins the runner, so that its last exit is known.
  void stop();

 private:
  struct Launch {
    std::string program;
    std::vector<std::string> argv;
    std::vector<std::string> envp;
    std::vector<int> relaunch_on;
    int max_runs = 1;
  };
  void run(const Launch& launch, std::stop_token stop);

  std::function<void(int)> on_done_;
  std::mutex mu_;
  pid_t child_ = -1;  // guarded by mu_
  std::jthread thread_;
};

}  // namespace stub
