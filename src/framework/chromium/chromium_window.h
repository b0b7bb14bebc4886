// One window of the Chromium backend: a browser window holding one page target, reached through
// its flat DevTools session, and its X window.
//
// Thread: the main thread (every operation checks it and fails elsewhere).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/chromium/cdp_connection.h"
#include "framework/chromium/window_navigation.h"
#include "framework/chromium/x11_window_control.h"
#include "framework/window.h"
#include "framework/window_definition.h"

namespace framework {

class ChromiumWindow;

// What a window asks of the backend that holds it, which outlives it.
class WindowHost {
 public:
  virtual CdpConnection& cdp() = 0;
  virtual X11WindowControl& x11() = 0;
  // A close asked for the window: a close request, which the hooks may prevent.
  virtual void close_request(ChromiumWindow& window) = 0;
  // Closes every developer-tools window now and each one that opens later.
  virtual void lock_out_devtools() = 0;
  virtual std::optional<int> browser_pid() = 0;

 protected:
  ~WindowHost() = default;
};

class ChromiumWindow : public Window {
 public:
  // `chrome`: what the browser's window adds to the content area, which the definition sizes.
  ChromiumWindow(WindowHost& host, WindowDefinition definition, std::string target_id,
                 std::string session, int browser_window_id, XWindowId x_window, Size chrome);

  const std::string& label() const override { return definition_.label; }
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
  void on_process_failed(ProcessFailedHandler handler) override;
  Result<DevtoolsLockdown> disable_devtools() override;

  const std::string& target_id() const { return target_id_; }
  const std::string& session() const { return session_; }
  XWindowId own_x_window() const { return x_window_; }
  Result<unsigned long> x_window() override;
  const WindowDefinition& definition() const { return definition_; }

  // Set by the runtime.
  void report_failure(const ProcessFailure& failure);
  void mark_destroyed() { destroyed_ = true; }
  // The program asked the browser to close it (destroy): its end is no surprise.
  bool closed_by_program() const { return closed_by_program_; }
  WindowNavigation navigation;  // what its main frame shows and may show

 private:
  Result<void> usable() const;
  // Whether the window's place may be read, or the window moved or resized, now: not while it is
  // minimised.
  Result<void> placeable();
  Result<nlohmann::json> bounds();
  Result<void> set_bounds(nlohmann::json bounds);

  WindowHost& host_;
  WindowDefinition definition_;
  std::string target_id_;
  std::string session_;
  int browser_window_id_;
  XWindowId x_window_;
  Size chrome_;
  std::string title_;
  bool visible_ = false;
  bool fullscreen_ = false;
  bool parked_ = true;  // at the parking place, out of every monitor, since it was built
  bool destroyed_ = false;
  bool closed_by_program_ = false;
  bool devtools_guard_installed_ = false;
  std::vector<ProcessFailedHandler> failure_handlers_;
};

}  // namespace framework
