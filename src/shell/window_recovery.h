// The start-up window check of the setup hook: every window the configuration creates at start
// must exist with a native window; missing secondary windows are built again after waits of 1, 2,
// 3, 5 and 8 s. A missing main window is never built again: it goes to the relaunch decision.
// Runs on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace window_recovery {

inline constexpr std::string_view kLog = "tessaline_pro::window_recovery";
inline constexpr std::uint32_t kRecoveryWaitsMs[] = {1000, 2000, 3000, 5000, 8000};

struct WindowListing {
  std::string label;
  bool has_native_window = false;
};

struct WindowCheckReport {
  std::vector<std::string> missing;
  std::vector<std::string> without_native;
  int attempts = 0;
  bool operator==(const WindowCheckReport&) const = default;
};

// What the check needs of the windowing layer.
class WindowEnvironment {
 public:
  virtual ~WindowEnvironment() = default;
  virtual std::vector<WindowListing> list_windows() = 0;
  // Builds the window of the definition labelled `label`.
  virtual Result<void> create_window(const std::string& label) = 0;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

// For each expected label, in order: no window → missing; a window without native window →
// without_native.
std::pair<std::vector<std::string>, std::vector<std::string>> partition_missing_windows(
    const std::vector<std::string>& expected, const std::vector<WindowListing>& listing);

WindowCheckReport ensure_configured_windows(const std::vector<std::string>& expected,
                                            WindowEnvironment& env);

// The reason for a relaunch when "main" is missing or broken; empty when it is fine. Logs the
// secondary-window line when only secondary windows are missing.
std::string main_window_verdict(const WindowCheckReport& report);

// With the supervisor as parent and fewer than three such exits in a row, counts one and ends the
// process with 76 through `flush_and_exit`. Without it, a process whose browser has ended can
// show nothing any more and holds the single-instance place the person's next launch needs: it
// ends with 75 through `flush_and_exit`. Otherwise logs why not and returns.
void request_relaunch_for_missing_main(const std::string& reason, bool supervisor_parent,
                                       bool browser_ended,
                                       const std::function<void(int)>& flush_and_exit);

}  // namespace window_recovery
