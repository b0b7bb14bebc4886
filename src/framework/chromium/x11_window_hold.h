// Keeps the browser's windows out of sight from their birth, whatever the window manager does
// with positions: a window parked out of every monitor is pulled back onto the screen by some
// managers (openbox leaves a corner of it showing), and every manager shows and focuses a window
// the moment the browser maps it. While holding is on, each new top-level window of the browser
// is moved, before the browser maps it, into a window of ours that is never mapped: the browser's
// map then goes to no window manager and shows nothing. X11WindowControl takes a window out when
// it withdraws or shows it.
//
// The browser's first window is known by its birth place (its launch position) and its process
// (_NET_WM_PID, read once the browser has set it: a window born there by another program is given
// back); its later windows by the X client that made the first one. A window the window manager
// took before it could be held is withdrawn at once.
//
// Thread: a thread of its own with its own X connection, woken by the server's notices or by its
// stop; holder() and hold_new_windows() from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <set>

#include "framework/chromium/x11_window_control.h"
#include "platform/named_thread.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

struct _XDisplay;
class X11Display;

namespace framework {

class X11WindowHold {
 public:
  // Watches from now on for the windows of the browser of process `browser_pid`, whose first
  // window is born at `birth`. Holding is on.
  static Result<std::unique_ptr<X11WindowHold>> start(int browser_pid, Point birth);
  ~X11WindowHold();

  // The window of ours, never mapped, that holds them.
  XWindowId holder() const { return holder_; }
  // Whether the windows the browser makes from now on are held.
  void hold_new_windows(bool on) { holding_ = on; }

 private:
  X11WindowHold(std::unique_ptr<X11Display> connection, _XDisplay* display, int browser_pid,
                Point birth);
  void run(std::stop_token stop);
  void on_created(XWindowId w, int x, int y);
  // Moves `w` into the holder unless it is mapped or managed already; then it is withdrawn.
  void take(XWindowId w);
  // Settles a window held by its birth place once its process is known.
  void check_process(XWindowId w);
  void withdraw(XWindowId w);
  unsigned long client_of(XWindowId w) const { return w & ~resource_mask_; }

  std::unique_ptr<X11Display> connection_;
  _XDisplay* display_;  // the connection's, open; this thread's alone once it runs
  XWindowId holder_ = 0;
  int browser_pid_;
  Point birth_;
  unsigned long resource_mask_ = 0;   // the bits of an X id that a client numbers itself
  unsigned long browser_client_ = 0;  // the browser's X client, once its first window is known
  std::set<XWindowId> unconfirmed_;   // born at the birth place, their process not known yet
  std::atomic<bool> holding_{true};
  UniqueFd wake_;       // written to stop the thread
  NamedThread thread_;  // last: stops and joins before what it uses goes
};

}  // namespace framework
