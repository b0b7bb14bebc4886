#include "platform/capture_exclusion.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/x11_display.h"
#include "platform/x11_errors.h"

namespace capture {

struct CaptureExclusion::Set {
  std::mutex mu;
  std::vector<unsigned long> windows;
  std::uint64_t generation = 0;
  // The redirection lasts while this connection is open: it is closed only when the program is
  // pointed at another X server ($DISPLAY changed, as tests do), whose windows it then forgets.
  // Used only under `mu`.
  std::unique_ptr<X11Display> redirecting;
  std::string display_name;
  // The connection opened with the set, for the first redirection: the first exclusion comes
  // from the event loop (a chat or safety window shown), which must not connect to the server.
  std::unique_ptr<X11Display> prepared;
  std::string prepared_name;

  // Connects to $DISPLAY's server, when there is one, for the first redirection.
  void prepare();
  // Makes sure the top-level windows of $DISPLAY's server are redirected. Under `mu`.
  Result<void> redirect_top_levels();
};

namespace {

constexpr int kBadAccess = 10;
constexpr int kMissingExtension = 1;  // BadRequest: what the server answers to an unknown request

}  // namespace

std::string x11_platform_error(std::string_view description, int code) {
  const char* suffix = code == kBadAccess          ? " [denied]"
                       : code == kMissingExtension ? " [unsupported]"
                                                   : "";
  return fmt::format("{} (0x{:08X}){}", description, static_cast<unsigned>(code), suffix);
}

Result<void> CaptureExclusion::Set::redirect_top_levels() {
  const char* env = std::getenv("DISPLAY");
  const std::string name = env != nullptr ? env : "";
  if (redirecting && name == display_name && !x_server_gone(*redirecting->display())) {
    return {};
  }
  if (redirecting) {
    redirecting.reset();  // survives a server that went away
    windows.clear();
    ++generation;
  }
  auto connection = prepared && prepared_name == name ? std::exchange(prepared, nullptr)
                                                      : std::make_unique<X11Display>(name);
  auto opened = connection->display();
  if (!opened) return fail(x11_platform_error("XOpenDisplay a échoué", 0));
  Display* d = *opened;
  int event_base = 0;
  int error_base = 0;
  if (!XCompositeQueryExtension(d, &event_base, &error_base)) {
    return fail(x11_platform_error("extension Composite absente du serveur X", kMissingExtension));
  }
  for (int s = 0; s < ScreenCount(d); ++s) {
    XCompositeRedirectSubwindows(d, RootWindow(d, s), CompositeRedirectAutomatic);
  }
  if (auto failure = connection->sync_failure()) {
    return fail(x11_platform_error(failure->description, failure->code));
  }
  redirecting = std::move(connection);
  display_name = name;
  return {};
}

void CaptureExclusion::Set::prepare() {
  const char* env = std::getenv("DISPLAY");
  if (env == nullptr || *env == '\0') return;
  auto connection = std::make_unique<X11Display>(env);
  if (!connection->display()) return;  // the first exclusion tries again
  prepared = std::move(connection);
  prepared_name = env;
}

CaptureExclusion::CaptureExclusion() : set_(std::make_shared<Set>()) { set_->prepare(); }

Result<void> CaptureExclusion::exclude(unsigned long window) const {
  Set& e = *set_;
  std::lock_guard lock(e.mu);
  if (auto redirected = e.redirect_top_levels(); !redirected) return redirected;
  if (std::find(e.windows.begin(), e.windows.end(), window) == e.windows.end()) {
    e.windows.push_back(window);
    ++e.generation;
  }
  return {};
}

void CaptureExclusion::stop_excluding(unsigned long window) const {
  Set& e = *set_;
  std::lock_guard lock(e.mu);
  if (std::erase(e.windows, window) > 0) ++e.generation;
}

ExcludedWindows CaptureExclusion::windows() const {
  Set& e = *set_;
  std::lock_guard lock(e.mu);
  return {e.windows, e.generation};
}

}  // namespace capture
