// An in-process backend for unit tests: windows are records in memory, page calls are made by
// the test, and the event loop is a task queue the test drains.
//
// Thread: the thread that makes the runtime is its main thread; emit, run_on_main, exit and
// channel sends may come from any thread, as with the real backend, and as there, window lookups
// and window operations from another thread find nothing or fail.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/app_core.h"
#include "framework/runtime.h"

namespace framework {

class FakeRuntime;

class FakeWindow : public Window, public std::enable_shared_from_this<FakeWindow> {
 public:
  FakeWindow(FakeRuntime& runtime, const WindowDefinition& definition);

  const std::string& label() const override { return label_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> minimize() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  Result<bool> is_focused() override;
  Result<void> set_fullscreen(bool on) override;
  Result<void> set_always_on_top(bool on) override;
  Result<void> set_title(const std::string& title) override;
  Result<std::string> title() override;
  Result<void> center() override;
  Result<Point> outer_position() override;
  Result<Size> outer_size() override;
  Result<void> set_position(Point p) override;
  Result<void> set_size(Size s) override;
  Result<Rect> monitor_work_area() override;
  Result<void> close() override;
  Result<void> destroy() override;
  Result<void> reload() override;
  void execute_script(const std::string& script, ScriptDone done) override;
  std::optional<int> browser_pid() override;
  Result<unsigned long> x_window() override { return fail("fenêtre factice sans fenêtre X"); }
  void on_process_failed(ProcessFailedHandler handler) override;
  Result<DevtoolsLockdown> disable_devtools() override;

  // What the test reads and scripts.
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool fullscreen = false;
  bool always_on_top = false;
  Point position;
  Size size;
  Size min_size;
  std::string title_text;
  std::uint64_t page = 0;              // document generation: reload() moves it on
  std::vector<std::string> ops;        // every operation, in call order ("show", "center", ...)
  std::optional<std::string> failing;  // when set, every operation fails with this text
  std::optional<Rect> work_area;       // nothing: the monitor query fails
  std::vector<std::string> scripts;    // scripts run, in order
  std::function<Result<nlohmann::json>(const std::string&)> script_result;
  bool destroyed = false;
  // What disable_devtools() reports; it also records "disable_devtools" in ops.
  DevtoolsLockdown lockdown{std::nullopt, std::nullopt, false, true, true};

  // Reports the end of a web-view process to the handlers.
  void fail_process(const ProcessFailure& failure);

 private:
  Result<void> op(const char* name);

  FakeRuntime& runtime_;
  std::string label_;
  std::vector<ProcessFailedHandler> failure_handlers_;
};

// One channel message as the fake page received it.
struct DeliveredMessage {
  std::string window_label;
  std::uint32_t channel = 0;
  std::uint64_t index = 0;
  Reply message;
};

class FakeRuntime : public Runtime {
 public:
  explicit FakeRuntime(AppCore& core);

  Result<std::shared_ptr<Window>> create_window(const WindowDefinition& definition) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  void emit(const std::string& event, const Json& payload) override;
  Result<void> run_on_main(std::function<void()> task) override;
  bool on_main_thread() const override { return on_owner_thread(); }
  void exit(int code) override;
  std::optional<int> browser_pid() override { return browser_pid_value; }
  Result<Channel> channel(const std::string& window_label, std::uint32_t id) override;
  // Runs `started`, then the queued tasks until none is left, then `ending` when exit() was
  // called; returns the exit code, or kNoExit when exit() was never called.
  int run(std::function<void()> started, Ending ending) override;

  static constexpr int kNoExit = -1;

  // The typed window, for tests (null when there is none).
  std::shared_ptr<FakeWindow> fake_window(std::string_view label);
  // Runs queued main-thread tasks until none is left.
  void drain();
  // A page call from the window `label`, as the bridge makes it. Answers once the call is
  // answered (drain() first for handlers that answer later); nothing while it is pending or
  // when the call was dropped.
  struct PendingCall {
    CallFate fate = CallFate::Taken;
    std::shared_ptr<std::optional<Answer>> answer;
  };
  PendingCall call(const std::string& label, const std::string& command, Body body = Json::object(),
                   std::optional<std::string> origin = std::nullopt,
                   std::optional<std::string> key = std::nullopt);
  // A call as the bridge fetches it: `url` is the call's address on the IPC origin and `body` the
  // text it posts, both read as every backend reads them.
  PendingCall post(const std::string& label, std::string_view url, std::string_view body);
  // Loads another document in the window: channels to the old one close.
  void navigate(const std::string& label);
  void when_built(const std::string& label, BuildWait then) override;
  // A missing window's build begins, and ends as a task of the loop (unless `hold_builds`: then
  // at finish_build).
  void build_window(const WindowDefinition& definition, BuildWait then) override;
  // A window whose build is under way until finish_build: the calls that need it wait meanwhile.
  void begin_build(WindowDefinition definition);
  // Ends that build: the window is there, or the build failed with `error`. What waited for it
  // goes on as tasks of the loop (drain()).
  void finish_build(const std::string& label, std::optional<std::string> error = std::nullopt);

  std::optional<int> browser_pid_value = 4242;
  std::optional<int> exit_code;
  bool refuse_tasks = false;  // run_on_main fails, as after the loop has ended
  bool hold_builds = false;   // build_window's builds wait for finish_build
  Rect default_work_area{0, 0, 1920, 1080};

  std::vector<std::pair<std::string, Json>> emitted() const;
  std::vector<DeliveredMessage> delivered() const;

 private:
  friend class FakeWindow;
  class Sink;
  void forget(const std::string& label);
  PendingCall submit(IpcCall call);

  bool on_owner_thread() const { return std::this_thread::get_id() == owner_; }

  AppCore& core_;
  const std::thread::id owner_ = std::this_thread::get_id();
  std::shared_ptr<Sink> sink_;
  PageChannels channels_;  // closed when their page goes
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::vector<std::shared_ptr<FakeWindow>> order_;
  std::map<std::string, WindowDefinition> building_;
  std::vector<std::pair<std::string, BuildWait>> build_waiters_;
  mutable std::mutex mutex_;  // guards the fields below, which other threads reach
  std::deque<std::function<void()>> tasks_;
  std::vector<std::pair<std::string, Json>> emitted_;
  std::vector<DeliveredMessage> delivered_;
  std::map<std::string, std::uint64_t> pages_;  // current document generation per window
};

}  // namespace framework
