#include "platform/x11_errors.h"

#include <X11/Xlib.h>
#include <fmt/format.h>

#include <map>
#include <mutex>
#include <utility>

namespace {

struct Traps {
  std::mutex mu;
  // The first error not yet taken, per trapped connection.
  std::map<Display*, std::optional<std::string>> first_error;
};

Traps& traps() {
  static Traps t;
  return t;
}

int record_x_error(Display* display, XErrorEvent* event) {
  char text[256] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  const std::string described = fmt::format("{} (code {}, requête {}.{})", text, event->error_code,
                                            event->request_code, event->minor_code);
  Traps& t = traps();
  std::lock_guard lock(t.mu);
  const auto it = t.first_error.find(display);
  if (it != t.first_error.end() && !it->second) it->second = described;
  return 0;
}

}  // namespace

void install_x11_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(record_x_error); });
}

X11ErrorTrap::X11ErrorTrap(_XDisplay* display) : display_(display) {
  install_x11_error_handler();
  Traps& t = traps();
  std::lock_guard lock(t.mu);
  t.first_error[display_].reset();
}

X11ErrorTrap::~X11ErrorTrap() {
  Traps& t = traps();
  std::lock_guard lock(t.mu);
  t.first_error.erase(display_);
}

std::optional<std::string> X11ErrorTrap::sync_and_take() {
  XSync(display_, False);
  Traps& t = traps();
  std::lock_guard lock(t.mu);
  return std::exchange(t.first_error[display_], std::nullopt);
}
