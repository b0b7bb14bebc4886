// The UI watchdog: the main page's heartbeat and first online report, the "ui-watchdog" thread
// that judges them every 10 s, and relaunch requests (exit 75, 76 or 77 to the supervisor when it
// is our parent, else a reload of the main page at most once every 300 s).
//
// Threads: the heartbeat and online reports come from the asynchronous runtime; the loop runs on
// "ui-watchdog"; request_relaunch is called from that thread and from the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/process_table.h"

namespace ui_watchdog {

inline constexpr std::string_view kLog = "tessaline_pro::ui_watchdog";
inline constexpr std::string_view kUiNeverLoadedExits = "ui-never-loaded-exits";
inline constexpr std::string_view kHostNeverOnlineExits = "host-never-online-exits";
inline constexpr int kExitSilent = 75;
inline constexpr int kExitNeverLoaded = 76;
inline constexpr int kExitNeverOnline = 77;

// Uptime of the latest heartbeat of "main" and of the first online report; 0 means none yet.
struct UiHealth {
  std::atomic<std::uint64_t> last_heartbeat_ms{0};
  std::atomic<std::uint64_t> host_online_at_ms{0};
};
// The managed state through which the report commands reach the health start-up owns (which
// outlives the application).
struct UiHealthSlot {
  UiHealth* health;
};

// Relaunch counters in the per-user data folder.
std::filesystem::path exit_counter_path(std::string_view name);
std::uint32_t parse_exit_counter(std::string_view text);
std::uint32_t read_exit_counter(std::string_view name);
void increment_exit_counter(std::string_view name);
void delete_exit_counter(std::string_view name);

// A heartbeat (`ui_heartbeat`) or an online report (`host_signaling_state`) from the window
// `label`; only "main" counts.
void record_heartbeat(UiHealth& health, std::string_view label,
                      const std::optional<nlohmann::ordered_json>& diag, std::uint64_t uptime);
void record_signaling_state(UiHealth& health, std::string_view label, bool connecte,
                            std::uint64_t uptime);

// Whether our parent process is the supervisor (`tlp-supervisor`); computed once.
bool is_supervisor_parent();
bool is_supervisor_parent_in(const std::vector<ProcessEntry>& snapshot, std::uint32_t self);

// Asks for a relaunch: with the supervisor as parent, flushes the input audit and ends the
// process with `code`; otherwise reloads the main page, at most once every 300 s.
class Relauncher {
 public:
  struct Actions {
    std::function<void()> flush_hid_audit;
    std::function<void(int)> exit_process;
    std::function<void()> reload_main;  // queues the reload of "main" on the main thread
  };
  Relauncher(Clock& clock, bool supervisor_parent, Actions actions);
  void request(const std::string& reason, int code);

 private:
  Clock& clock_;
  const bool supervisor_parent_;
  Actions actions_;
  std::mutex mu_;
  std::optional<std::uint64_t> last_reload_at_;  // uptime
};

// What the watchdog loop needs from the rest of the program.
class WatchdogServices {
 public:
  virtual ~WatchdogServices() = default;
  // Locked, or not the active console session: verdicts are suspended.
  virtual bool session_suspended() = 0;
  virtual bool supervisor_parent() = 0;
  // A sign-in account or a client-station identity is stored: the host is expected online.
  virtual bool expects_online() = 0;
  virtual void write_freeze_report(std::uint64_t silence_s) = 0;
  virtual void request_relaunch(const std::string& reason, int code) = 0;
  // Flushes the input audit and ends the process with `code` (tests record it and return).
  virtual void flush_and_exit(int code) = 0;
};

class UiWatchdogLoop {
 public:
  static constexpr auto kTick = std::chrono::seconds(10);

  UiWatchdogLoop(Clock& clock, UiHealth& health, WatchdogServices& services);
  // One turn, as after the 10 s sleep. Returns false once the process has been asked to end.
  bool tick();
  void run(std::stop_token stop);

 private:
  Clock& clock_;
  UiHealth& health_;
  WatchdogServices& services_;
  std::uint64_t heartbeat_baseline_;
  std::uint64_t online_baseline_;
  std::uint64_t previous_tick_;
  bool suspended_ = false;
  bool online_concluded_ = false;
};

}  // namespace ui_watchdog
