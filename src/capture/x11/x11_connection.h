// The capture's one connection to the X server, opened on first use (the server may come after
// the program) and shared by XShmCapturer, XGetImageCapturer, XQueryPointerSource and
// XRandrDisplays. Every use holds its lock; X errors of this connection are recorded, never fatal.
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

namespace capture {

class X11Connection {
 public:
  // `display_name` empty: $DISPLAY.
  explicit X11Connection(std::string display_name = {});
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mu_); }

  // Under the lock: the open display, or the reason it cannot be opened.
  Result<_XDisplay*> display();
  // Under the lock, with the display open: waits for the server to answer everything sent so
  // far and takes the first X error since the last call.
  std::optional<std::string> sync_errors();

 private:
  std::string name_;
  std::recursive_mutex mu_;
  _XDisplay* display_ = nullptr;
  std::unique_ptr<X11ErrorTrap> trap_;  // destroyed before the display is closed
};

}  // namespace capture
