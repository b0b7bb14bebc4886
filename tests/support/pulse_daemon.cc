#include "support/pulse_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

#include "platform/process_runner.h"

namespace {

bool accepts_connections(const std::filesystem::path& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Starts `argv` with this process's environment, `overrides` replacing variables of the same
// name, in a process group of its own.
pid_t spawn(const std::vector<std::string>& argv,
            const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (!overrides.contains(entry.substr(0, entry.find('=')))) env_strings.push_back(entry);
  }
  for (const auto& [name, value] : overrides) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  const auto path = find_program(argv.at(0));
  if (!path) throw std::runtime_error(argv[0] + " not found");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execve(path->c_str(), argp.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) throw std::runtime_error("fork");
  return pid;
}

void end_group(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

}  // namespace

bool PulseDaemon::available() {
  return find_program("pulseaudio").has_value();
}

PulseDaemon::PulseDaemon(const std::string& null_sink_args) {
  ::chmod(dir_.path().c_str(), 0700);
  pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                "--log-target=stderr",
                // The sink before the socket: a client that can connect finds the sink there.
                "-L", "module-null-sink " + null_sink_args, "-L", "module-native-protocol-unix"},
               {{"XDG_RUNTIME_DIR", dir_.path().string()},
                {"HOME", dir_.path().string()},
                // Off the X display: with daemons started side by side under one display (the
                // tests under xvfb-run), clients were refused now and then.
                {"DISPLAY", ""}});
  for (int i = 0; i < 500 && !accepts_connections(socket()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!accepts_connections(socket())) {
    end_group(pid_);
    throw std::runtime_error("pulseaudio did not start");
  }
  env_.set("PULSE_SERVER", ("unix:" + socket().string()).c_str());
}

PulseDaemon::~PulseDaemon() {
  end_group(pid_);
}

ChildRun::ChildRun(const std::vector<std::string>& argv) : pid_(spawn(argv, {})) {
  // Returns once the child runs its own program, so that it is seen under that name.
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto exe = "/proc/" + std::to_string(pid_) + "/exe";
  for (int i = 0; i < 200 && std::filesystem::read_symlink(exe, ec) == self; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ChildRun::~ChildRun() {
  end_group(pid_);
}
