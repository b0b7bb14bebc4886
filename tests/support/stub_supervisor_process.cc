#include "support/stub_supervisor_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "platform/named_event.h"
#include "supervisor_pipe/supervisor_names.h"

namespace {

using json = nlohmann::json;
using std::chrono::steady_clock;

std::atomic<int> environment_counter{0};

}  // namespace

StubEnvironment::StubEnvironment()
    : prefix_("tlp-test-" + std::to_string(::getpid()) + "-" +
              std::to_string(environment_counter++) + "-") {
  // Readable by every uid, so that a stub run as another uid reaches its folders.
  ::chmod(root_.path().c_str(), 0755);
  for (const auto& [name, value] : variables()) env_.set(name.c_str(), value.c_str());
}

StubEnvironment::~StubEnvironment() {
  (void)NamedEvent::unlink(supervisor_pipe::kSasEvent);
  (void)NamedEvent::unlink(supervisor_pipe::kHostShutdownEvent);
}

std::map<std::string, std::string> StubEnvironment::variables() const {
  return {{"TLP_PIPE_DIR", pipe_dir().string()},
          {"TLP_MACHINE_DATA_DIR", data_dir().string()},
          {"TLP_EVENT_PREFIX", prefix_}};
}

StubSupervisor::StubSupervisor(Options options) {
  ::chmod(script_dir_.path().c_str(), 0755);
  const std::string script_path = (script_dir_ / "script.json").string();
  write_file(script_path, options.script.dump());
  ::chmod(script_path.c_str(), 0644);

  int control[2], events[2];
  if (::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(events, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  std::vector<std::string> env_strings = {"PATH=/usr/local/bin:/usr/bin:/bin"};
  for (const auto& [k, v] : options.env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {kStubSupervisorBinary, "--script", script_path,
                                   "--control-stdin"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(control[0], STDIN_FILENO);
    ::dup2(events[1], STDOUT_FILENO);
    if (options.uid && (::setgroups(0, nullptr) != 0 ||
                        ::setresgid(*options.uid, *options.uid, *options.uid) != 0 ||
                        ::setresuid(*options.uid, *options.uid, *options.uid) != 0)) {
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(control[0]);
  ::close(events[1]);
  control_fd_ = control[1];
  events_fd_ = events[0];
  if (wait_for("ready").is_null()) {
    finish();
    throw std::runtime_error("the stub supervisor did not start");
  }
}

StubSupervisor::~StubSupervisor() {
  finish();
}

json StubSupervisor::control(const json& command) {
  const std::string line = command.dump() + "\n";
  if (::write(control_fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return json{{"event", "control_error"}, {"error", "write"}};
  }
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if ((*it)["event"] == "ack" || (*it)["event"] == "control_error") {
        json event = *it;
        events_.erase(it);
        return event;
      }
    }
    if (!read_events(deadline)) return nullptr;
  }
}

json StubSupervisor::wait_for(std::string_view name, std::chrono::milliseconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  for (;;) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if ((*it)["event"] == name) {
        json event = *it;
        events_.erase(it);
        return event;
      }
    }
    if (!read_events(deadline)) return nullptr;
  }
}

bool StubSupervisor::read_events(steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
  if (left.count() <= 0 || events_fd_ < 0) return false;
  pollfd p{events_fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return left.count() > 0;
  char buf[4096];
  const ssize_t n = ::read(events_fd_, buf, sizeof buf);
  if (n <= 0) {
    ::close(events_fd_);
    events_fd_ = -1;
    return false;
  }
  buffer_.append(buf, static_cast<std::size_t>(n));
  for (auto eol = buffer_.find('\n'); eol != std::string::npos; eol = buffer_.find('\n')) {
    events_.push_back(json::parse(buffer_.substr(0, eol), nullptr, false));
    buffer_.erase(0, eol + 1);
  }
  return true;
}

int StubSupervisor::finish() {
  if (exit_code_) return *exit_code_;
  if (control_fd_ >= 0) ::close(control_fd_);
  control_fd_ = -1;
  // Keep reading its events, so a stub that is still writing never blocks on a full pipe.
  const auto deadline = steady_clock::now() + std::chrono::seconds(30);
  while (read_events(deadline)) {
  }
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  if (events_fd_ >= 0) ::close(events_fd_);
  events_fd_ = -1;
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return *exit_code_;
}
