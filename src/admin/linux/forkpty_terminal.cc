#include "admin/linux/forkpty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/pidfd.h"
#include "platform/process_table.h"

extern char** environ;

namespace admin {
namespace {

// waitid's id type for a pidfd (linux/wait.h), which glibc 2.36's headers do not name.
constexpr idtype_t kWaitPidfd = static_cast<idtype_t>(3);
// After the shell has exited, what is left in the terminal is read while it keeps coming.
constexpr int kDrainQuietMs = 100;
// While output flows the reader looks at the shell every this many reads.
constexpr unsigned kShellCheckReads = 64;
// Processes may fork while their session is being ended: a few rounds catch the late ones.
constexpr int kEndSessionRounds = 16;

std::string file_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// Everything the child needs, made before the fork: after it, only async-signal-safe calls.
struct ChildPlan {
  std::string path;
  std::vector<std::string> argv_text;
  std::vector<std::string> env_text;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string home;  // empty: stay in the current folder

  explicit ChildPlan(const ShellCandidate& shell) : path(shell.path) {
    // A leading "-" in argv[0] makes the shell a login shell: it reads the profile files and so
    // sees the user's current environment, not only the program's.
    argv_text.push_back("-" + file_name(shell.path));
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      if (std::string_view(*e).starts_with("TERM=")) continue;
      env_text.emplace_back(*e);
    }
    env_text.emplace_back("TERM=xterm-256color");
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* h = std::getenv("HOME");
    struct stat st {};
    if (h != nullptr && *h == '/' && ::stat(h, &st) == 0 && S_ISDIR(st.st_mode)) home = h;
  }
};

[[noreturn]] void run_child(const ChildPlan& plan, int status_fd) {
  // The program ignores SIGPIPE and its threads block signals of their own; a shell starts with
  // the defaults.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) (void)::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Every inherited descriptor above the terminal's three closes at exec; the status pipe stays
  // usable until then to report a failed exec.
  (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (!plan.home.empty()) (void)::chdir(plan.home.c_str());
  ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
  const int err = errno;
  (void)!::write(status_fd, &err, sizeof err);
  ::_exit(127);
}

struct Started {
  UniqueFd master;
  int pid = 0;
};

// One candidate in a new terminal: the shell, nothing when its exec failed (the child is reaped),
// or the forkpty failure.
Result<std::optional<Started>> start_one(const ShellCandidate& shell, const winsize& size) {
  const ChildPlan plan(shell);
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) return std::unexpected(system_error("pipe"));
  UniqueFd status_read(status[0]);
  UniqueFd status_write(status[1]);
  int master = -1;
  winsize ws = size;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return std::unexpected(system_error("forkpty"));
  if (pid == 0) run_child(plan, status_write.get());
  UniqueFd owned(master);
  // forkpty's master is not close-on-exec: other children must not keep the terminal open.
  (void)::fcntl(master, F_SETFD, FD_CLOEXEC);
  status_write.reset();
  int err = 0;
  ssize_t got;
  while ((got = ::read(status_read.get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (got == sizeof err) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return std::optional<Started>();
  }
  return std::optional<Started>(Started{std::move(owned), pid});
}

}  // namespace

std::vector<ShellCandidate> login_shell_candidates() {
  std::vector<std::string> paths;
  if (const passwd* pw = ::getpwuid(::getuid());
      pw != nullptr && pw->pw_shell != nullptr && pw->pw_shell[0] == '/') {
    paths.emplace_back(pw->pw_shell);
  }
  paths.emplace_back("/bin/bash");
  paths.emplace_back("/bin/sh");
  std::vector<ShellCandidate> out;
  for (const auto& p : paths) {
    if (std::ranges::find(out, p, &ShellCandidate::path) == out.end()) {
      out.push_back({p, file_name(p)});
    }
  }
  return out;
}

Result<std::unique_ptr<ForkptyTerminal>> ForkptyTerminal::start(
    std::uint16_t cols, std::uint16_t rows, std::span<const ShellCandidate> shells) {
  const winsize size{rows, cols, 0, 0};
  for (const auto& shell : shells) {
    auto started = start_one(shell, size);
    if (!started) return fail("Ouverture du PTY impossible : " + started.error().text);
    if (!*started) continue;
    Started s = std::move(**started);
    // From here on a failure ends the shell (killed, then reaped by the destructor).
    UniqueFd pidfd = open_pidfd(s.pid);
    const int pidfd_error = errno;
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const int wake_error = errno;
    const int flags = ::fcntl(s.master.get(), F_GETFL);
    const bool nonblocking =
        flags >= 0 && ::fcntl(s.master.get(), F_SETFL, flags | O_NONBLOCK) == 0;
    const int flags_error = errno;
    if (!pidfd || !wake || !nonblocking) {
      ::kill(s.pid, SIGKILL);
      int ignored = 0;
      while (::waitpid(s.pid, &ignored, 0) < 0 && errno == EINTR) {
      }
      const Error e = !pidfd  ? system_error("pidfd_open", pidfd_error)
                      : !wake ? system_error("eventfd", wake_error)
                              : system_error("fcntl", flags_error);
      return fail("Lecteur PTY indisponible : " + e.text);
    }
    return std::unique_ptr<ForkptyTerminal>(new ForkptyTerminal(
        std::move(s.master), s.pid, std::move(pidfd), std::move(wake), shell.label));
  }
  return fail("Aucun shell disponible (PowerShell/cmd).");
}

ForkptyTerminal::ForkptyTerminal(UniqueFd master, int pid, UniqueFd pidfd, UniqueFd wake,
                                 std::string label)
    : master_(std::move(master)),
      pid_(pid),
      pidfd_(std::move(pidfd)),
      wake_(std::move(wake)),
      label_(std::move(label)) {}

ForkptyTerminal::~ForkptyTerminal() {
  end_session();
  // Reaped only now: while this object lives the shell's pid cannot be reused, so its session
  // id keeps naming this session.
  siginfo_t info{};
  while (::waitid(kWaitPidfd, static_cast<id_t>(pidfd_.get()), &info, WEXITED) < 0 &&
         errno == EINTR) {
  }
}

void ForkptyTerminal::shell_gone() {
  // Whatever else runs in the shell's session would hold the terminal open.
  shell_exited_ = true;
  end_session();
}

std::size_t ForkptyTerminal::read(std::span<char> buffer) {
  bool ready = false;  // a poll said the terminal has something
  for (;;) {
    if (stopped_.load()) return 0;
    // While output flows, read at once and look at the shell now and then; poll only when the
    // terminal has nothing to give.
    if (ready || !shell_exited_) {
      const ssize_t got = ::read(master_.get(), buffer.data(), buffer.size());
      if (got > 0) {
        if (!shell_exited_ && ++reads_ % kShellCheckReads == 0) {
          pollfd shell{pidfd_.get(), POLLIN, 0};
          if (::poll(&shell, 1, 0) > 0) shell_gone();
        }
        return static_cast<std::size_t>(got);
      }
      if (got == 0 || (errno != EAGAIN && errno != EINTR)) return 0;  // EIO: no process holds it
    }
    pollfd fds[3] = {{master_.get(), POLLIN, 0},
                     {wake_.get(), POLLIN, 0},
                     {shell_exited_ ? -1 : pidfd_.get(), POLLIN, 0}};
    const int n = ::poll(fds, 3, shell_exited_ ? kDrainQuietMs : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (n == 0 || fds[1].revents != 0) return 0;
    if (fds[2].revents != 0) shell_gone();
    ready = fds[0].revents != 0;
  }
}

void ForkptyTerminal::stop() {
  stopped_.store(true);
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
}

Result<void> ForkptyTerminal::write(std::string_view bytes, std::chrono::milliseconds stall) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(master_.get(), bytes.data(), bytes.size());
    if (put > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN) return std::unexpected(system_error("write"));
    // The terminal's input queue is full: wait for room, at most `stall` without progress.
    pollfd p{master_.get(), POLLOUT, 0};
    int ready;
    while ((ready = ::poll(&p, 1, static_cast<int>(stall.count()))) < 0 && errno == EINTR) {
    }
    if (ready < 0) return std::unexpected(system_error("poll"));
    if (ready == 0) return std::unexpected(Error{EAGAIN, os_error_text(EAGAIN)});
  }
  return {};
}

Result<void> ForkptyTerminal::resize(std::uint16_t cols, std::uint16_t rows) {
  // The kernel sends SIGWINCH to the terminal's foreground process group.
  const winsize size{rows, cols, 0, 0};
  if (::ioctl(master_.get(), TIOCSWINSZ, &size) != 0) {
    return std::unexpected(Error{errno, os_error_text(errno)});
  }
  return {};
}

void ForkptyTerminal::end_session() {
  const auto sid = static_cast<std::uint32_t>(pid_);
  for (int round = 0; round < kEndSessionRounds; ++round) {
    const auto members = session_processes(sid);
    if (members.empty()) return;
    for (const std::uint32_t member : members) {
      const bool shell = member == sid;
      UniqueFd fd = shell ? UniqueFd() : open_pidfd(static_cast<pid_t>(member));
      // With the pidfd held, a process still in the session is the one listed.
      if (!shell && (!fd || read_process_session(member) != sid)) continue;
      (void)pidfd_signal(shell ? pidfd_.get() : fd.get(), SIGKILL);
    }
  }
}

std::optional<std::uint32_t> ForkptyTerminal::wait_exit() {
  if (waited_) return exit_code_;
  waited_ = true;
  siginfo_t info{};
  int rc;
  while ((rc = ::waitid(kWaitPidfd, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOWAIT)) <
             0 &&
         errno == EINTR) {
  }
  if (rc == 0 && info.si_code == CLD_EXITED)
    exit_code_ = static_cast<std::uint32_t>(info.si_status);
  return exit_code_;
}

}  // namespace admin
