#include "support/xvfb_server.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

using std::chrono::steady_clock;

// How long a server or the pattern window may take to answer: a bound for a loaded machine (tests
// run side by side under the sanitizers), not a timing.
constexpr std::chrono::seconds kStartBound{60};

// Reads up to the next newline from `fd`, waiting at most until `deadline`.
std::string read_line_until(int fd, std::string& buffer, steady_clock::time_point deadline) {
  for (;;) {
    if (const auto eol = buffer.find('\n'); eol != std::string::npos) {
      std::string line = buffer.substr(0, eol);
      buffer.erase(0, eol + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      throw std::runtime_error("no line in time");
    }
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("the process ended");
    buffer.append(buf, static_cast<std::size_t>(n));
  }
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int in,
            int out, int err = -1, int keep_fd = -1) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (in >= 0) ::dup2(in, STDIN_FILENO);
    if (out >= 0) ::dup2(out, STDOUT_FILENO);
    if (err >= 0) ::dup2(err, STDERR_FILENO);
    if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

void end_child(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

XvfbServer::XvfbServer(Options options) {
  // As in the program, a write to an X server that has gone (this one, ended while a component
  // under test still draws) is an error of that connection, not the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]),
                                   "-noreset", "-nolisten", "tcp", "-br"};
  for (std::size_t i = 0; i < options.screens.size(); ++i) {
    args.insert(args.end(), {"-screen", std::to_string(i), options.screens[i]});
  }
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The server's messages (a display number found taken on the way, say) are not the test's.
  pid_ = spawn(args, {"PATH=/usr/bin:/bin"}, -1, devnull, devnull, fds[1]);
  ::close(devnull);
  ::close(fds[1]);
  std::string buffer;
  try {
    display_ = ":" + read_line_until(fds[0], buffer, steady_clock::now() + kStartBound);
  } catch (...) {
    ::close(fds[0]);
    end_child(pid_);
    throw;
  }
  ::close(fds[0]);
}

XvfbServer::~XvfbServer() {
  end_child(pid_);
}

PatternWindowProcess::PatternWindowProcess(const std::string& display, const std::string& geometry,
                                           int screen) {
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  pid_ = spawn({kPatternWindowBinary, geometry, "--screen", std::to_string(screen)},
               {"DISPLAY=" + display}, to_child[0], from_child[1]);
  ::close(to_child[0]);
  ::close(from_child[1]);
  in_ = to_child[1];
  out_ = from_child[0];
  if (read_line().rfind("ready ", 0) != 0) throw std::runtime_error("pattern_window not ready");
}

PatternWindowProcess::~PatternWindowProcess() {
  ::close(in_);
  ::close(out_);
  end_child(pid_);
}

std::string PatternWindowProcess::read_line() {
  return read_line_until(out_, buffer_, steady_clock::now() + kStartBound);
}

long long PatternWindowProcess::command(const std::string& line) {
  const std::string sent = line + "\n";
  if (::write(in_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) {
    throw std::runtime_error("pattern_window gone");
  }
  const std::string reply = read_line();
  return std::stoll(reply.substr(reply.rfind(' ') + 1));
}

void move_pointer(const std::string& display, int screen, int x, int y) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) throw std::runtime_error("no X display " + display);
  XTestFakeMotionEvent(d, screen, x, y, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}
