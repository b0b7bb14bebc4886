// One window of the application and the web view it holds, as the program sees it.
//
// Thread: every operation runs on the main thread (the one running the event loop); a backend
// answers a call from another thread with an error instead of touching its windows. Other
// threads reach a window through AppHandle::run_on_main.
// Ownership: the backend owns its windows; callers keep shared pointers, and an operation on a
// window that has been destroyed answers an error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace framework {

// Physical pixels, signed as the window system hands them out.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const Size&) const = default;
};
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const Rect&) const = default;
};

// A web-view process that ended: kind 0 the browser process, kind 1 the renderer of this
// window's page (other kinds are reserved for other process types and only logged).
// The error of every window operation once the browser process has ended: final, nothing
// asked of the browser can work again in this process.
inline constexpr std::string_view kBrowserGoneText = "the browser has gone";

inline constexpr int kBrowserExited = 0;
inline constexpr int kRendererExited = 1;
struct ProcessFailure {
  int kind = 0;
  std::int32_t exit_code = 0;
};
using ProcessFailedHandler = std::function<void(const ProcessFailure&)>;

// The outcome of a script: its completion value as JSON, or the error text.
using ScriptDone = std::function<void(Result<nlohmann::json>)>;

// The outcome of locking the developer tools out of a web view: the switch itself, then the
// setting read back. Each outcome is nothing on success, or the error text.
struct DevtoolsLockdown {
  std::optional<std::string> set_error;   // switching DevTools off
  std::optional<std::string> read_error;  // reading the setting back
  bool devtools_enabled = true;           // the value read back
  bool context_menus_off = false;
  bool accelerator_keys_off = false;
  // Off, and confirmed so by the reading.
  bool confirmed_off() const { return !set_error && !read_error && !devtools_enabled; }
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  // Shows the window; one minimised stays minimised (unminimize() restores it).
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  // Whether it is the window that has the keyboard focus.
  virtual Result<bool> is_focused() = 0;
  virtual Result<void> set_fullscreen(bool on) = 0;
  // Kept above the other windows, or not; the definition gives the state the window starts in.
  virtual Result<void> set_always_on_top(bool on) = 0;
  virtual Result<void> set_title(const std::string& title) = 0;
  virtual Result<std::string> title() = 0;
  // Centres the window on its monitor's work area.
  virtual Result<void> center() = 0;

  virtual Result<Point> outer_position() = 0;
  virtual Result<Size> outer_size() = 0;
  virtual Result<void> set_position(Point p) = 0;
  virtual Result<void> set_size(Size s) = 0;
  // The work area (screen minus panels) of the monitor nearest to the window.
  virtual Result<Rect> monitor_work_area() = 0;

  // Fits the window into its monitor's work area: shrinks it to the area when it is larger,
  // then moves it inside when it sticks out. The first failing query skips the rest; a failing
  // resize or move is ignored.
  void fit_into_work_area();

  // A close request, as when the user clicks the close button: the window-event hooks see it
  // and may prevent it; otherwise the window is destroyed.
  virtual Result<void> close() = 0;
  // Destroys the window without asking the hooks.
  virtual Result<void> destroy() = 0;

  // Loads the current page again.
  virtual Result<void> reload() = 0;
  // Runs `script` in the page; `done` gets its value as JSON (undefined becomes null) or the
  // error text, on the main thread.
  virtual void execute_script(const std::string& script, ScriptDone done) = 0;

  // The process id of the browser that hosts this window's web view.
  virtual std::optional<int> browser_pid() = 0;
  // The window's top-level X window: the window manager's frame around it when there is one,
  // else the window itself.
  virtual Result<unsigned long> x_window() = 0;
  // Called on the main thread when the browser process or this window's renderer ends. A window
  // without a handler reloads its page itself when its renderer ends.
  virtual void on_process_failed(ProcessFailedHandler handler) = 0;

  // Switches developer tools, default context menus and browser accelerator keys off for this
  // window's pages, now and on later loads, and closes a developer-tools window already open.
  virtual Result<DevtoolsLockdown> disable_devtools() = 0;
};

// What a backend does for a window without a failure handler whose renderer ended: reloads its
// page, with a line in the log.
void reload_lost_page(Window& window);

// The geometry step of fit_into_work_area, without a window: the rectangle to give a window of
// outer rectangle `window` so that it lies within `area`. Sizes larger than the area shrink to
// it; positions are clamped, the area's left and top edges winning. Nothing for an empty area.
std::optional<Rect> fit_rect_into(const Rect& window, const Rect& area);

}  // namespace framework
