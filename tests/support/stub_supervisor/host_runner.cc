#include "stub_supervisor/host_runner.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "config/identity.h"
#include "platform/named_thread.h"
#include "platform/process_table.h"
#include "stub_supervisor/event_log.h"

extern char** environ;

namespace stub {

namespace {

std::string default_host_program() {
  auto self = read_process_executable(static_cast<std::uint32_t>(::getpid()));
  return self ? (self->parent_path() / config::kMainExecutableName).string() : std::string();
}

std::vector<std::string> merged_environment(const nlohmann::json& overrides) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : overrides.items()) vars[k] = v.get<std::string>();
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

void HostRunner::stop() {
  {
    std::lock_guard lock(mu_);
    if (child_ > 0) ::kill(child_, SIGTERM);
  }
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

Result<void> HostRunner::start(const nlohmann::json& config) {
  if (thread_.joinable()) return fail("the host was already started");
  Launch launch;
  try {
    launch.program = config.value("program", default_host_program());
    launch.argv = {launch.program};
    for (const auto& a : config.value("args", nlohmann::json::array())) launch.argv.push_back(a);
    launch.envp = merged_environment(config.value("env", nlohmann::json::object()));
    launch.relaunch_on = config.value("relaunch_on", std::vector<int>{});
    launch.max_runs = std::max(1, config.value("max_runs", 1));
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("host: ") + e.what());
  }
  thread_ = std::jthread([this, launch](std::stop_token stop) {
    set_current_thread_name("stub-host");
    run(launch, stop);
  });
  return {};
}

void HostRunner::run(const Launch& launch, std::stop_token stop) {
  std::vector<char*> argv, envp;
  for (const auto& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : launch.envp) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int code = -1;
  for (int run = 1; run <= launch.max_runs && !stop.stop_requested(); ++run) {
    pid_t pid;
    {
      std::lock_guard lock(mu_);
      pid = ::fork();
      if (pid == 0) {
        // The stub blocks SIGTERM and ignores SIGPIPE; the host starts with neither.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        ::execve(launch.program.c_str(), argv.data(), envp.data());
        ::_exit(127);
      }
      child_ = pid;
    }
    if (pid < 0) {
      emit({{"event", "error"}, {"error", "fork failed"}});
      break;
    }
    emit({{"event", "host_started"}, {"run", run}, {"pid", pid}});
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard lock(mu_);
      child_ = -1;
    }
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    nlohmann::ordered_json exit = {{"event", "host_exit"}, {"run", run}, {"code", code}};
    if (WIFSIGNALED(status)) exit["signal"] = WTERMSIG(status);
    emit(exit);
    if (std::ranges::find(launch.relaunch_on, code) == launch.relaunch_on.end()) break;
  }
  on_done_(code);
}

}  // namespace stub
