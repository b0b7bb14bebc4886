// The stub supervisor (`tlp-supervisor`, built beside the host) run from a test: started with a
// script, driven with control lines on its standard input, observed through the JSON events it
// prints (see stub_supervisor/main.cc for both).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "supervisor_pipe/supervisor_link.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

inline const std::string kStubSupervisorBinary = TLP_STUB_SUPERVISOR_BINARY;

// A pipe folder, a machine data folder and an event-name prefix of the test's own, set in this
// process's environment for the clients under test and handed to the stub. Undone on destruction.
class StubEnvironment {
 public:
  StubEnvironment();
  // Removes the events a stub may have left (one that dropped its root rights cannot).
  ~StubEnvironment();
  StubEnvironment(const StubEnvironment&) = delete;
  StubEnvironment& operator=(const StubEnvironment&) = delete;

  std::filesystem::path pipe_dir() const { return root_ / "pipe"; }
  std::filesystem::path data_dir() const { return root_ / "data"; }
  std::map<std::string, std::string> variables() const;
  // The program's supervisor link over this environment, as start-up builds it.
  supervisor_pipe::SupervisorLink link() {
    return supervisor_pipe::supervisor_link_from_environment(clock_);
  }

 private:
  SystemClock clock_;
  TempDir root_;
  std::string prefix_;
  ScopedEnv env_;
};

class StubSupervisor {
 public:
  struct Options {
    nlohmann::json script = nlohmann::json::object();
    std::map<std::string, std::string> env;  // on top of PATH
    std::optional<unsigned> uid;             // run the stub as this uid (needs root)
  };

  // Starts the stub and waits for its "ready" event; throws when it does not come.
  explicit StubSupervisor(Options options);
  // Ends the stub (end of its control input, then SIGKILL after 10 s).
  ~StubSupervisor();
  StubSupervisor(const StubSupervisor&) = delete;
  StubSupervisor& operator=(const StubSupervisor&) = delete;

  // Sends one control line; returns its "ack" or "control_error" event.
  nlohmann::json control(const nlohmann::json& command);
  // The first not yet taken event named `name`, or null when none comes within `timeout`.
  nlohmann::json wait_for(std::string_view name,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Closes the control input and returns the exit code (-1 after a signal or 30 s).
  int finish();
  pid_t pid() const { return pid_; }

 private:
  bool read_events(std::chrono::steady_clock::time_point deadline);

  TempDir script_dir_;
  pid_t pid_ = -1;
  int control_fd_ = -1;
  int events_fd_ = -1;
  std::string buffer_;
  std::deque<nlohmann::json> events_;
  std::optional<int> exit_code_;
};
