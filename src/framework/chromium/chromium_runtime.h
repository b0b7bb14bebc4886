// The real backend: one Chromium browser driven over the DevTools pipe. Every window is one of
// its app-style windows (the first one opened with --app, the others as popups of it), attached
// through a flat DevTools session, whose requests for the application and IPC origins are
// intercepted (Fetch domain) and answered from the asset table and the command path. The X
// windows are found by a marker title and handled through X11WindowControl where the protocol
// has no verb.
//
// Thread: the event loop runs on the main thread (run()); it polls the browser pipe, the X
// connection and an eventfd that wakes it for queued tasks. emit, run_on_main, exit and channel
// sends come from any thread and only queue work.
// Ownership: owns the browser process (ended when run() returns or on destruction), the X
// connection and the windows.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/app_core.h"
#include "framework/asset_server.h"
#include "framework/chromium/asset_worker.h"
#include "framework/call_codec.h"
#include "framework/chromium/browser_process.h"
#include "framework/chromium/cdp_connection.h"
#include "framework/chromium/chromium_window.h"
#include "framework/chromium/loopback_listener.h"
#include "framework/chromium/x11_window_control.h"
#include "framework/chromium/x11_window_hold.h"
#include "framework/runtime.h"
#include "platform/panic.h"
#include "platform/unique_fd.h"

namespace framework {

class ChromiumRuntime : public Runtime, private WindowHost {
 public:
  // Launches the browser with the first window offscreen and hidden.
  static Result<std::unique_ptr<Runtime>> start(AppCore& core, LaunchOptions options,
                                                const AssetServer& assets);
  ~ChromiumRuntime() override;

  Result<std::shared_ptr<Window>> create_window(const WindowDefinition& definition) override;
  void build_windows(std::vector<WindowDefinition> definitions,
                     std::function<void(std::vector<BuildFailure>)> done) override;
  void when_built(const std::string& label, BuildWait then) override;
  void build_window(const WindowDefinition& definition, BuildWait then) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  void emit(const std::string& event, const Json& payload) override;
  Result<void> run_on_main(std::function<void()> task) override;
  bool on_main_thread() const override { return ::on_main_thread(); }
  void exit(int code) override;
  std::optional<int> browser_pid() override;
  Result<Channel> channel(const std::string& window_label, std::uint32_t id) override;
  int run(std::function<void()> started, Ending ending) override;
  // The loopback listener of replies, intakes and page calls; none when it could not listen.
  LoopbackListener* loopback_listener() { return listener_.get(); }
  // The windows' call connections; none without the listener or its loopback permission.
  const CallRoad* call_road() const { return road_.get(); }

 private:
  class Sink;

  explicit ChromiumRuntime(AppCore& core);

  // Loop pieces.
  void run_tasks();
  void on_event(const std::string& method, const nlohmann::json& params,
                const std::string& session);
  // Reads the pipe until `done` holds or `timeout_ms` passes; page calls and dialogs that come
  // in meanwhile wait for the loop, so no hook or command runs inside a window operation.
  bool pump_until(const std::function<bool()>& done, int timeout_ms);
  void browser_gone();

  // Windows. Each one is built by a WindowBuild, one at a time: a step sends its DevTools
  // requests and the next step starts on their replies (or, for what the browser does not
  // announce, when the loop finds it done), so the loop serves the pages of the windows already
  // built meanwhile. create_window drives the builds itself until its window's is done.
  struct WindowBuild;
  struct QueuedBuild {
    WindowDefinition definition;
    bool background = true;  // its outcome goes to the caller of build_windows
  };
  // Runs the current build as far as it goes now, then the next ones.
  void advance_builds();
  // The browser's new windows are held out of sight while a window is being built.
  void hold_while_building();
  void step_build(WindowBuild& b);
  void end_build(std::optional<std::string> error);
  // Whether a build is under way: the loop then looks at it again every 50 ms (some steps wait for
  // what no event announces, and every step has a time limit).
  bool build_polls() const;
  // A reply callback of the build `serial`: a reply of a build that has ended is dropped.
  CdpReply build_reply(std::uint64_t serial,
                       std::function<void(WindowBuild&, Result<nlohmann::json>)> take);
  void register_window(WindowBuild& b);
  // Whether a build of `label` (of any window when empty) is under way or to come.
  bool build_pending(const std::string& label) const;
  // Hands the calls that waited for the build of `label`, which has just ended, their outcome.
  void wake_build_waiters(const std::string& label, const std::optional<std::string>& error);
  std::shared_ptr<ChromiumWindow> by_session(const std::string& session);
  // Takes its own copy: callers pass the key of the entry it erases.
  void forget(std::string label);
  // What the windows ask.
  CdpConnection& cdp() override { return *cdp_; }
  X11WindowControl& x11() override { return *x11_; }
  void lock_out_devtools() override;
  void close_request(ChromiumWindow& window) override;
  void grant_close_guard(ChromiumWindow& window);
  bool devtools_allowed() const;

  // Requests of the pages.
  void on_request(const nlohmann::json& params, const std::string& session);
  void on_ipc_request(const nlohmann::json& params, const std::string& session,
                      ChromiumWindow& window, CallAddress address);
  void fulfil(const std::string& session, const std::string& request_id, const HttpResponse& r);
  void fulfil(const std::string& session, const std::string& request_id, const HttpResponse& r,
              std::string_view body_base64);
  // Sends the asset worker's answers made so far.
  void fulfil_assets();
  void refuse(const std::string& session, const std::string& request_id);

  std::uint64_t page_of(const std::string& label);
  // Registers the loopback intake (framework/intake.h) on the loopback listener.
  void offer_intakes();
  // Opens the road of page calls on the loopback listener.
  void open_call_road();
  // Hands the current document of `window` the ticket of its call connection.
  void offer_call_road(ChromiumWindow& window);
  // Leaves the current document of `window` nothing to step back to.
  void forget_history(ChromiumWindow& window);
  // Takes `window`, which left the application, back to its page; a navigation cut short (a
  // back key or button pressed again meanwhile) is started again, up to `attempts` times.
  void send_back(ChromiumWindow& window, int attempts);
  void next_page(const std::string& label);

  AppCore& core_;
  std::string marker_key_;  // makes window marker titles unique to this run
  // Declared before the connection that writes to its pipe.
  std::optional<BrowserProcess> browser_;
  std::unique_ptr<CdpConnection> cdp_;
  std::unique_ptr<X11WindowControl> x11_;
  // None when its X connection could not be opened: windows built hidden may then show a moment.
  std::unique_ptr<X11WindowHold> hold_;
  // The first window's page title, which its X window is found by.
  std::string first_title_;
  // None when it could not listen: bytes go in base64. Shared with the intakes' closers, which
  // write sessions may hold past the runtime's end.
  std::shared_ptr<LoopbackListener> listener_;
  // None without the listener: calls go through DevTools only.
  std::shared_ptr<CallRoad> road_;
  // What a window's document is given again once loaded: its ticket, when its bridge was not there
  // yet; its history reset, when the browser had not yet bound the new document to the window's
  // session (it answers "Not attached to an active page" just after a commit).
  struct LoadRetry {
    std::uint64_t page = 0;
    bool road = false;
    bool history = false;
  };
  std::map<std::string, LoadRetry> load_retries_;
  // The retries of `label`'s document `page`: those of an older document are dropped.
  LoadRetry& retry_at_load(const std::string& label, std::uint64_t page);
  std::shared_ptr<Sink> sink_;
  PageChannels channels_;  // closed when their page goes
  UniqueFd wake_;
  std::unique_ptr<AssetWorker> asset_worker_;  // wakes the loop through wake_

  std::map<std::string, std::shared_ptr<ChromiumWindow>, std::less<>> windows_;
  // The page of each window whose load event came (the loop learns it after any window
  // operation under way).
  std::map<std::string, std::uint64_t> loaded_pages_;
  std::vector<std::string> order_;
  std::map<std::string, std::string> session_labels_;
  std::set<std::string> own_targets_;
  bool devtools_locked_ = false;
  bool first_adopted_ = false;
  std::string pending_popup_opener_;  // target id of the opener while a popup is being made
  std::string pending_popup_target_;
  std::deque<QueuedBuild> queued_builds_;
  std::unique_ptr<WindowBuild> build_;
  std::uint64_t build_serial_ = 0;
  bool advancing_ = false;
  bool advance_again_ = false;
  std::vector<BuildFailure> build_failures_;  // of the background builds
  std::function<void(std::vector<BuildFailure>)> builds_done_;
  // How the builds that create_window waits for ended: none for a window now built.
  std::map<std::string, std::optional<Error>> build_outcomes_;
  // What waits for a window's build (when_built), by label; empty: for every build.
  std::vector<std::pair<std::string, BuildWait>> build_waiters_;
  std::deque<std::tuple<std::string, nlohmann::json, std::string>> deferred_;
  bool deferring_ = false;
  bool browser_reported_gone_ = false;

  std::mutex mutex_;  // guards the fields below, which other threads reach
  std::deque<std::function<void()>> tasks_;
  bool accepting_ = true;
  std::optional<int> exit_code_;
  std::map<std::string, std::uint64_t> pages_;  // document generation per window
  std::atomic<int> browser_pid_{0};
};

// The outer rectangle every hidden window is parked at, out of every monitor.
inline constexpr int kParkedX = -32000;
inline constexpr int kParkedY = -32000;

}  // namespace framework
