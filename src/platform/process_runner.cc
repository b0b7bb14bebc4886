#include "platform/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "platform/named_thread.h"
#include "platform/pidfd.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace {

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_error("pipe"));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Starts `argv` (found on PATH) with its standard streams on `streams` (-1 leaves one as it is)
// and every other descriptor closed: descriptors another thread opened without close-on-exec (a
// terminal's master, for one) stay out of the child. The program ignores SIGPIPE and its threads
// block signals of their own; the child starts with the defaults, so that `yes | head -n1` ends
// quietly.
enum class Apart { No, Group, Session };

// This process's environment with `overrides` ("NAME=value") in place of the same names.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('=') + 1);
    const bool replaced = std::ranges::any_of(
        overrides, [name](const std::string& o) { return o.starts_with(name); });
    if (!replaced) out.emplace_back(entry);
  }
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

Result<pid_t> spawn_child(const std::vector<std::string>& argv, std::array<int, 3> streams,
                          Apart apart, const std::vector<std::string>& environment = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int target = 0; target < 3; ++target) {
    if (streams[target] >= 0) posix_spawn_file_actions_adddup2(&actions, streams[target], target);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                      (apart == Apart::Group ? POSIX_SPAWN_SETPGROUP : 0) |
                                      (apart == Apart::Session ? POSIX_SPAWN_SETSID : 0));
  if (apart == Apart::Group) posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_texts;
  std::vector<char*> env;
  if (!environment.empty()) {
    env_texts = environment_with(environment);
    for (auto& e : env_texts) env.push_back(e.data());
    env.push_back(nullptr);
  }
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(),
                                env.empty() ? environ : env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(system_error("lancement de " + argv[0], rc));
  return pid;
}

}  // namespace

// Starts `argv` through a middle child that ends at once, so the program is never a child of
// this process. The pipe carries the grandchild's exec failure, if any; it closes once the middle
// child has ended and the grandchild has exec'd (close-on-exec) or written why it could not.
Result<void> start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("aucun programme à lancer");
  const auto path = find_program(argv[0]);
  if (!path) return std::unexpected(system_error("lancement de " + argv[0], ENOENT));
  // Everything the children need is made before fork: between fork and exec only calls that are
  // safe in a copy of a threaded process are made.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto notes = make_pipe();
  if (!notes) return std::unexpected(notes.error());
  UniqueFd null_io(::open("/dev/null", O_RDWR | O_CLOEXEC));
  sigset_t no_signals;
  sigemptyset(&no_signals);
  const int write_end = notes->write.get();

  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(system_error("fork"));
  if (child == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
      if (grandchild < 0) (void)!::write(write_end, &errno, sizeof errno);
      ::_exit(grandchild < 0 ? 1 : 0);
    }
    if (null_io) {
      ::dup2(null_io.get(), STDIN_FILENO);
      ::dup2(null_io.get(), STDOUT_FILENO);
      ::dup2(null_io.get(), STDERR_FILENO);
    }
    ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(path->c_str(), args.data(), environ);
    (void)!::write(write_end, &errno, sizeof errno);
    ::_exit(127);
  }
  notes->write.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(notes->read.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error)) {
    return std::unexpected(system_error("lancement de " + argv[0], error));
  }
  return {};
}

std::optional<std::string> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

Result<ProcessOutput> run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty()) return fail("aucun programme à lancer");
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());
  UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // A group of its own, so the time limit ends the child's children too.
  auto spawned =
      spawn_child(argv, {null_in.get(), out->write.get(), err->write.get()}, Apart::Group,
                  options.environment);
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = *spawned;
  out->write.reset();
  err->write.reset();
  // The child is ours and not yet waited for, so the pid is still its own.
  UniqueFd process = open_pidfd(pid);

  ProcessOutput result;
  const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
  pollfd fds[2] = {{out->read.get(), POLLIN, 0}, {err->read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  while (open_streams > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    const int n = ::poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got <= 0) {
        fds[i].fd = -1;
        --open_streams;
      } else if (sinks[i]->size() < options.max_output) {
        sinks[i]->append(
            buf, std::min(static_cast<std::size_t>(got), options.max_output - sinks[i]->size()));
      }
    }
  }
  // A child may close its output and go on running: the limit holds for its end too.
  if (!result.timed_out && process) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{process.get(), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0)))) < 0 &&
           errno == EINTR) {
    }
    if (ready == 0) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Result<ProgramEnd> run_program_waiting(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds limit, WaitedSession session) {
  if (argv.empty()) return fail("aucun programme à lancer");
  UniqueFd null_io(::open("/dev/null", O_RDWR | O_CLOEXEC));
  auto spawned = spawn_child(argv, {null_io.get(), null_io.get(), null_io.get()},
                             session == WaitedSession::Own ? Apart::Session : Apart::No);
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = *spawned;

  // The child is ours and not yet waited for, so the pid is still its own.
  UniqueFd process = open_pidfd(pid);
  bool ended = true;
  if (process) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int ready = 0;
    do {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{process.get(), POLLIN, 0};
      ready = ::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0)));
    } while (ready < 0 && errno == EINTR);
    ended = ready > 0;
  }
  if (!ended) {
    // Left running; reaped when it ends, so that it does not stay a zombie.
    (void)try_spawn_detached("reap-" + std::to_string(pid), [pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    });
    return ProgramEnd{ProgramEnd::Kind::StillRunning, 0};
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return ProgramEnd{ProgramEnd::Kind::Exited, WEXITSTATUS(status)};
  return ProgramEnd{ProgramEnd::Kind::Signalled, 0};
}
