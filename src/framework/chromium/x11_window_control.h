// What the DevTools protocol has no verb for, done on the browser's X windows through Xlib and
// the EWMH conventions: hiding and showing, focus, keeping on top, full screen, the title we keep
// ourselves, the minimum size, the minimised state and the monitor's work area.
//
// A window shown or minimised is not taken as done when asked: the window manager may refuse the
// request (a window on a desktop the person left may not take the focus) or lose it while it is
// busy. The state it gives the window is read back at each of its notices, and the request is made
// again, a few times, while the window does not stand as asked.
//
// Thread: the main thread; the connection's fd joins the event loop's poll.
// Ownership: owns its display connection (platform/x11_display.h). Xlib stays inside the .cc (its
// macros clash).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "framework/window.h"
#include "framework/window_definition.h"
#include "platform/result.h"

struct _XDisplay;
class X11Display;

namespace framework {

using XWindowId = unsigned long;

class X11WindowControl {
 public:
  static Result<std::unique_ptr<X11WindowControl>> open();
  ~X11WindowControl();

  // The connection's descriptor for the event loop; -1 once the X server is gone.
  int fd() const;
  // Whether the X server is gone, asked of the server itself (one round trip).
  bool server_gone();

  // The top-level client window of process `pid` whose title contains `marker`.
  std::optional<XWindowId> find_window(int pid, const std::string& marker);

  // The window that X11WindowHold keeps the browser's new windows in: each one is taken out when
  // it is withdrawn or mapped.
  void set_holder(XWindowId holder) { holder_ = holder; }
  // Shows the window, out of the minimised state, on the desktop the person is on, inside the
  // work area of its monitor (keep_inside_work_area), until the window manager shows it so.
  Result<void> map(XWindowId w);
  // Minimises the window (the ICCCM request), until the window manager shows it minimised.
  Result<void> iconify(XWindowId w);
  Result<void> withdraw(XWindowId w);
  // Moves the window, and shrinks it when it is larger, so that it lies with its window manager's
  // frame inside the work area of the monitor it is on: a window shown or restored comes back
  // where the person can reach it, whatever place the browser or the manager gave it last. A
  // window the manager frames (shown or minimised) is moved by its frame's place; one it does not
  // frame yet, by its own place and the frame it had before (_NET_FRAME_EXTENTS).
  Result<void> keep_inside_work_area(XWindowId w);
  // Gives an unmapped window the place or size the browser was just asked for, from this
  // connection: the browser's own request may reach the server after a map sent from here, and
  // the window manager would then place the window by where it was before.
  void place_unmapped(XWindowId w, std::optional<Point> at, std::optional<Size> size);
  Result<void> activate(XWindowId w);
  Result<void> set_above(XWindowId w, bool above);
  // Makes the window cover its monitor, or gives it back what it had. The browser's own full
  // screen would add its exit bubble over the page: the browser is left out of it. Under an EWMH
  // window manager the manager does it (the full-screen state, which it undoes with the size,
  // place and states it kept); with none the window is moved over its monitor and later put back
  // where it was.
  Result<void> set_fullscreen(XWindowId w, bool on);
  Result<bool> is_minimized(XWindowId w);
  // Whether the window manager names it the active window.
  Result<bool> is_active(XWindowId w);
  // A window of process `pid` that becomes active, and that `stray` names, gives the focus
  // straight back to the person's window: the highest window shown that is not stray, ours or
  // another program's (never a minimised one), else the last active window that was not stray.
  // The browser maps each window it opens with the focus, and activates it again: keys typed
  // meanwhile would go to a window being built that nobody sees.
  void guard_focus(int pid, std::function<bool(XWindowId)> stray);
  // Gives the focus to the person's window when a stray window or none holds it (what the server
  // sent up to now is handled first): after withdrawing a window that may hold it, which would
  // leave it to nothing.
  void give_focus_back();
  // The child of the root that holds `w` (its frame under a reparenting window manager).
  Result<XWindowId> top_level(XWindowId w);
  Result<void> set_min_size(XWindowId w, Size min);
  Result<Rect> work_area(XWindowId w);

  // Sets the window's title and keeps it: when the browser writes another title, it is set
  // back the next time process_events() runs.
  Result<void> keep_title(XWindowId w, const std::string& title);
  // The same for the window's icon (_NET_WM_ICON), which the browser sets to its own.
  Result<void> keep_icon(XWindowId w, const WindowIcon& icon);
  void forget(XWindowId w);

  // Handles what the X server sent since the last call, and asks again what a window does not
  // stand as yet when its time has come.
  void process_events();
  // Milliseconds until process_events() has a request to make again; none while none waits.
  std::optional<std::uint64_t> next_request_in_ms() const;

 private:
  X11WindowControl(std::unique_ptr<X11Display> connection, _XDisplay* display);
  Result<void> write_title(XWindowId w, const std::string& title);
  void write_icon(XWindowId w, const std::vector<long>& icon);
  // Where a window and its frame are, in root coordinates; none while its window manager moves
  // the frame on its own way (an animation).
  struct Placement {
    Rect client;
    Rect frame;
    bool framed = false;
  };
  std::optional<Placement> settled_placement(XWindowId w);
  // Tells the browser the window's true place and size.
  void tell_place(XWindowId w);
  // Puts a held window back on the root, unmapped (withdrawn), where it was.
  void take_out_of_hold(XWindowId w);
  unsigned long atom(const char* name);
  // Sends the window manager a message of `type` about the window (EWMH, to the root).
  void ask_manager(XWindowId w, const char* type, std::array<long, 5> data);
  void send_state(XWindowId w, long action, const char* state);
  // Adds or removes one EWMH state: in the property, which a window manager reads when it maps the
  // window, and by message, which it acts on while the window is mapped.
  void set_state(XWindowId w, const char* state, bool on);
  // Whether an EWMH window manager runs that handles the full-screen state.
  bool manager_does_fullscreen();
  // The monitor that holds the window's centre, or the nearest one.
  Rect monitor_of(XWindowId w);
  // Reads the active window the window manager names; gives the focus back from a stray one.
  void note_active();
  XWindowId active_window();
  bool is_stray(XWindowId w);
  // Mapped, with every ancestor, and not minimised.
  bool is_shown(XWindowId w);
  XWindowId person_window();
  void activate_person();

  // What the program last asked of a window, until the window stands so or is given up on.
  enum class Wanted { shown, minimised };
  struct Pending {
    Wanted wanted;
    int asked = 0;
    std::uint64_t again_at = 0;  // uptime_ms() of the next request
  };
  void want(XWindowId w, Wanted wanted);
  void ask(XWindowId w, Pending& p);
  // Whether the window stands as asked; moves a shown one back inside its work area.
  bool stands_as_wanted(XWindowId w, Wanted wanted);
  // Looks at the windows waited on whose time has come, or at all of them after a notice.
  void check_pending(bool notified);
  // Moves the window to the desktop the person is on, unless it is there or on all of them.
  void to_current_desktop(XWindowId w);
  std::optional<long> current_desktop();
  bool on_current_desktop(XWindowId w);
  bool managed(XWindowId w);
  bool manager_running();
  void send_active(XWindowId w);

  std::unique_ptr<X11Display> connection_;
  _XDisplay* display_;  // the connection's, open
  std::map<XWindowId, std::string> titles_;
  std::map<XWindowId, std::vector<long>> icons_;  // _NET_WM_ICON items: width, height, ARGB
  std::map<XWindowId, Rect> before_fullscreen_;   // moved over its monitor without a manager
  std::map<XWindowId, std::vector<long>> frame_extents_;  // of the frame it had when withdrawn
  std::map<XWindowId, Pending> pending_;
  XWindowId holder_ = 0;
  XWindowId person_ = 0;  // the last active window that was not stray
  int guarded_pid_ = 0;
  std::function<bool(XWindowId)> stray_;
};

}  // namespace framework
