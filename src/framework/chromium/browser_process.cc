#include "framework/chromium/browser_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace framework {
namespace {

// Services of the browser's own that reach outside servers although background networking and
// component updates are off: the on-demand check of an on-device model component and the list
// of signed-in accounts have no switch of their own, so their servers are set to the discard
// port, which the browser's network stack refuses before it opens any socket. The other
// services are features, switched off below.
constexpr const char* kNoOutsideServices[] = {
    "--component-updater=url-source=http://127.0.0.1:9/",
    "--gaia-url=http://127.0.0.1:9/",
};
// The network time query, optimisation hints, the search engine's preconnect and AI-mode checks,
// and the form-field queries of autofill (pages with input fields).
constexpr std::string_view kOutsideServiceFeatures =
    "NetworkTimeServiceQuerying,OptimizationHints,PreconnectToSearch,AimEnabled,"
    "AutofillServerCommunication";

}  // namespace

std::vector<std::string> browser_arguments(const LaunchOptions& options, bool as_root) {
  std::vector<std::string> args = {
      "--remote-debugging-pipe",
      "--user-data-dir=" + options.profile_dir.string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      // No extension runs in the program's windows, whatever the system installed.
      "--disable-extensions",
      // A closed last window must not leave a browser without windows behind.
      "--disable-session-crashed-bubble",
      // The browser is driven by the program, as by a test harness: at start-up it then adds no
      // bar or prompt of its own to the first window, such as "You are using an unsupported
      // command-line flag" for --no-sandbox (as root) or --use-fake-ui-for-media-stream. It
      // changes no sandbox, isolation, certificate or permission rule.
      "--test-type",
  };
  args.insert(args.end(), std::begin(kNoOutsideServices), std::end(kNoOutsideServices));
  if (as_root) args.emplace_back("--no-sandbox");
#ifdef TLP_TEST_BUILD
  if (options.devtools_port > 0) {
    args.push_back("--remote-debugging-address=127.0.0.1");
    args.push_back("--remote-debugging-port=" + std::to_string(options.devtools_port));
  }
#endif
  if (options.first_position) {
    args.push_back("--window-position=" + std::to_string(options.first_position->first) + "," +
                   std::to_string(options.first_position->second));
  }
  if (options.first_size) {
    args.push_back("--window-size=" + std::to_string(options.first_size->first) + "," +
                   std::to_string(options.first_size->second));
  }
  // Our origin is answered by the program, not by a host with an address, so the browser counts
  // its pages as public and holds back their requests to loopback servers (the local stand-ins,
  // a debugging server) behind a permission no one can give. The browser reads one
  // --disable-features switch only: ours joins the program's.
  std::string disabled = "LocalNetworkAccessChecks,PrivateNetworkAccessSendPreflights," +
                         std::string(kOutsideServiceFeatures);
  constexpr std::string_view kDisable = "--disable-features=";
  for (const auto& s : options.switches) {
    if (s.starts_with(kDisable)) {
      if (s.size() > kDisable.size()) disabled += "," + s.substr(kDisable.size());
    } else {
      args.push_back(s);
    }
  }
  args.push_back(std::string(kDisable) + disabled);
  args.push_back("--app=" + options.first_url);
  return args;
}

Result<BrowserProcess> BrowserProcess::launch(const LaunchOptions& options) {
  int to[2], from[2];
  if (pipe2(to, O_CLOEXEC) != 0) return std::unexpected(system_error("pipe2"));
  UniqueFd to_read(to[0]), to_write(to[1]);
  if (pipe2(from, O_CLOEXEC) != 0) return std::unexpected(system_error("pipe2"));
  UniqueFd from_read(from[0]), from_write(from[1]);

  const std::vector<std::string> args = browser_arguments(options, geteuid() == 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.executable.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies; fds 3 and 4 are what the pipe mode reads and writes.
  posix_spawn_file_actions_adddup2(&actions, to_read.get(), 3);
  posix_spawn_file_actions_adddup2(&actions, from_write.get(), 4);
  // The browser's own diagnostics (D-Bus, GPU) are noise in the program's output.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int rc =
      posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(system_error("lancement de " + options.executable, rc));
  return BrowserProcess(pid, std::move(to_write), std::move(from_read));
}

BrowserProcess::BrowserProcess(pid_t pid, UniqueFd to, UniqueFd from)
    : pid_(pid), to_browser_(std::move(to)), from_browser_(std::move(from)) {}

BrowserProcess::~BrowserProcess() {
  if (pid_ > 0) terminate();
}

std::optional<int> BrowserProcess::poll_exit() {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  // Looked at, not reaped: while the ended browser is not waited for, its number cannot be given
  // to another process, so its group can still be signalled by that number (terminate).
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != pid_) {
    return std::nullopt;
  }
  status_ = info.si_code == CLD_EXITED ? W_EXITCODE(info.si_status, 0)
                                       : W_EXITCODE(0, info.si_status);
  return status_;
}

BrowserProcess::Ending BrowserProcess::terminate(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return Ending::Ended;
  // The browser's helpers (zygote, renderers) share its process group, whose number is the
  // browser's own and stays ours until the browser is reaped below.
  Ending ending = Ending::Ended;
  if (!poll_exit()) {
    kill(-pid_, SIGTERM);
    // Counted on the clock, not in steps: on a loaded machine each short sleep lasts longer.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!poll_exit() && std::chrono::steady_clock::now() < deadline) {
      const timespec step{0, 20'000'000};
      nanosleep(&step, nullptr);
    }
    if (!poll_exit()) ending = Ending::Killed;
  }
  kill(-pid_, SIGKILL);  // the browser if it is still there, and helpers that outlived it
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  if (!status_) status_ = status;
  pid_ = -1;
  return ending;
}

}  // namespace framework
