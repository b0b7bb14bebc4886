// The owner of one connection to an X server, opened on first use (the server may come after the
// program) and opened again after a failure to open; closed when the owner goes. Every connection
// of the program is opened and closed through one. X errors of this connection are recorded,
// never fatal, and the loss of its server ends the program through its one exit (x11_errors.h). The
// screen capture shares one between its capturers, monitor list and pointer source, each use under
// its lock; remote input's X11 side holds one for each of its users, each overlay window one on its
// own thread, the capture exclusion one for its redirection and the browser's window control one on
// the main thread: a connection that only one thread uses (or whose users serialise themselves)
// needs no lock.
//
// Thread: any, under the lock. The lock is recursive: a shared-memory image given back while
// the lock is held detaches itself under it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/x11_errors.h"

struct _XDisplay;

class X11Display {
 public:
  // `display_name` empty: $DISPLAY.
  explicit X11Display(std::string display_name = {});
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mu_); }

  // Under the lock: the open display, or the reason it cannot be opened.
  Result<_XDisplay*> display();
  // Under the lock, with the display open: waits for the server to answer everything sent so
  // far and takes the first X error since the last call.
  std::optional<std::string> sync_errors();
  // The same first error as Xlib's description alone, with its protocol code.
  std::optional<X11ErrorTrap::Failure> sync_failure();

 private:
  std::string name_;
  std::recursive_mutex mu_;
  _XDisplay* display_ = nullptr;
  std::unique_ptr<X11ErrorTrap> trap_;  // destroyed before the display is closed
};
