#include "capture/x11/x11_connection.h"

#include <X11/Xlib.h>
#include <fmt/format.h>

#include <cstdlib>

namespace capture {

X11Connection::X11Connection(std::string display_name) : name_(std::move(display_name)) {}

X11Connection::~X11Connection() {
  trap_.reset();
  if (display_ != nullptr) XCloseDisplay(display_);
}

Result<_XDisplay*> X11Connection::display() {
  if (display_ != nullptr) return display_;
  install_x11_error_handler();
  display_ = XOpenDisplay(name_.empty() ? nullptr : name_.c_str());
  if (display_ == nullptr) {
    const char* env = std::getenv("DISPLAY");
    const std::string shown = !name_.empty() ? name_ : env != nullptr ? env : "";
    return fail(fmt::format("impossible d'ouvrir l'affichage X « {} »", shown));
  }
  trap_ = std::make_unique<X11ErrorTrap>(display_);
  return display_;
}

std::optional<std::string> X11Connection::sync_errors() {
  return trap_ ? trap_->sync_and_take() : std::nullopt;
}

}  // namespace capture
