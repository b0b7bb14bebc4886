// The browser process: Chromium started with --remote-debugging-pipe, reading DevTools commands
// from its fd 3 and writing replies and events to its fd 4 (each message NUL-terminated JSON).
//
// Thread: the main thread. Ownership: the destructor ends the browser (SIGTERM, then SIGKILL
// after a grace period) and reaps it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace framework {

struct LaunchOptions {
  std::string executable = "chromium";  // a path, or a name looked up on PATH
  std::filesystem::path profile_dir;    // --user-data-dir
  std::vector<std::string> switches;    // composed by the program, passed as they are
  std::string first_url;                // the first (main) window's page, opened as an app window
  std::optional<std::pair<int, int>> first_position;
  std::optional<std::pair<int, int>> first_size;
#ifdef TLP_TEST_BUILD
  int devtools_port = 0;  // test builds only: also serve DevTools on this loopback port
#endif
};

class BrowserProcess {
 public:
  static Result<BrowserProcess> launch(const LaunchOptions& options);
  BrowserProcess(BrowserProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        to_browser_(std::move(other.to_browser_)),
        from_browser_(std::move(other.from_browser_)),
        status_(other.status_) {}
  BrowserProcess& operator=(BrowserProcess&&) = delete;
  ~BrowserProcess();

  pid_t pid() const { return pid_; }
  int to_browser() const { return to_browser_.get(); }
  int from_browser() const { return from_browser_.get(); }
  // The browser's wait status once it has ended, or nothing while it runs. The ended browser is
  // reaped only by terminate(), after its process group was ended.
  std::optional<int> poll_exit();
  // How terminate() found the end: the browser ended on its own (or had ended already), or was
  // killed once the grace period was over.
  enum class Ending { Ended, Killed };
  // Ends the browser and waits for it (at most `grace` before SIGKILL).
  Ending terminate(std::chrono::milliseconds grace = std::chrono::seconds(3));

 private:
  BrowserProcess(pid_t pid, UniqueFd to, UniqueFd from);
  pid_t pid_ = -1;
  UniqueFd to_browser_;
  UniqueFd from_browser_;
  std::optional<int> status_;
};

// The command line, without the executable: our fixed switches, then the program's.
std::vector<std::string> browser_arguments(const LaunchOptions& options, bool as_root);

}  // namespace framework
