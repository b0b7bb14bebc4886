#include "platform/x11_display.h"

#include <X11/Xlib.h>
#include <fmt/format.h>

#include <cstdlib>

X11Display::X11Display(std::string display_name) : name_(std::move(display_name)) {}

X11Display::~X11Display() {
  trap_.reset();
  if (display_ != nullptr) XCloseDisplay(display_);
}

Result<_XDisplay*> X11Display::display() {
  if (display_ != nullptr) return display_;
  install_x11_error_handler();
  display_ = XOpenDisplay(name_.empty() ? nullptr : name_.c_str());
  if (display_ == nullptr) {
    const char* env = std::getenv("DISPLAY");
    const std::string shown = !name_.empty() ? name_ : env != nullptr ? env : "";
    return fail(fmt::format("impossible d'ouvrir l'affichage X « {} »", shown));
  }
  trap_ = std::make_unique<X11ErrorTrap>(display_);
  survive_server_loss(display_);
  return display_;
}

std::optional<std::string> X11Display::sync_errors() {
  return trap_ ? trap_->sync_and_take() : std::nullopt;
}

std::optional<X11ErrorTrap::Failure> X11Display::sync_failure() {
  return trap_ ? trap_->sync_and_take_failure() : std::nullopt;
}
