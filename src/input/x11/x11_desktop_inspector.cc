#include "input/x11/x11_desktop_inspector.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "input/input_diagnostics.h"
#include "input/token_integrity.h"
#include "input/x11/x_window_properties.h"
#include "platform/clock.h"
#include "platform/utf8.h"
#include "platform/x11_display.h"

namespace input {
namespace {

constexpr std::size_t kNameUnits = 128;
constexpr std::size_t kTitleUnits = 256;
constexpr std::uint64_t kPingTimeoutMs = 250;
constexpr int kMaxDepth = 64;

// At most `units` UTF-16 code units of `text`, cut between characters.
std::string first_utf16_units(std::string_view text, std::size_t units) {
  std::u32string chars = decode_utf8_lossy(text);
  std::size_t used = 0;
  std::size_t kept = 0;
  for (const char32_t c : chars) {
    const std::size_t width = c > 0xFFFF ? 2 : 1;
    if (used + width > units) break;
    used += width;
    ++kept;
  }
  chars.resize(kept);
  return encode_utf8(chars);
}

bool has_wm_state(Display* d, Window w) {
  return x_has_property(d, w, "WM_STATE");
}

std::optional<Window> client_window_at(Display* d, CursorPoint p) {
  const Window root = DefaultRootWindow(d);
  Window top = None;
  Window w = root;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    int cx = 0;
    int cy = 0;
    Window child = None;
    if (!XTranslateCoordinates(d, root, w, p.x, p.y, &cx, &cy, &child) || child == None) break;
    w = child;
    if (top == None) top = w;
    if (has_wm_state(d, w)) return w;
  }
  if (top == None) return std::nullopt;
  return top;
}

std::optional<Window> active_window(Display* d) {
  const auto w = x_cardinal_property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!w || *w == None) return std::nullopt;
  return static_cast<Window>(*w);
}

std::uint32_t window_pid(Display* d, Window w) {
  const auto pid = x_cardinal_property(d, w, "_NET_WM_PID", XA_CARDINAL);
  return pid && *pid <= 0xFFFFFFFFul ? static_cast<std::uint32_t>(*pid) : 0;
}

// The effective uid of a process, from the "Uid:" line of /proc/PID/status.
std::optional<uid_t> process_euid(std::uint32_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream fields(line.substr(4));
    unsigned long real = 0;
    unsigned long effective = 0;
    if (fields >> real >> effective) return static_cast<uid_t>(effective);
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> process_integrity_rid(std::uint32_t pid) {
  const auto euid = process_euid(pid);
  if (!euid) return std::nullopt;
  return read_token_integrity_rid(ProcessToken{*euid, {}});
}

std::string process_image_name(std::uint32_t pid) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return {};
  return to_valid_utf8(exe.filename().string());
}

std::string class_name(Display* d, Window w) {
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint) == 0) return {};
  std::string name = hint.res_class != nullptr ? hint.res_class : "";
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return first_utf16_units(to_valid_utf8(name), kNameUnits);
}

bool takes_ping(Display* d, Window w) {
  const Atom ping = XInternAtom(d, "_NET_WM_PING", True);
  if (ping == None) return false;
  Atom* protocols = nullptr;
  int count = 0;
  if (XGetWMProtocols(d, w, &protocols, &count) == 0) return false;
  bool found = false;
  for (int i = 0; i < count; ++i) found = found || protocols[i] == ping;
  if (protocols != nullptr) XFree(protocols);
  return found;
}

class X11DesktopInspector final : public DesktopInspector {
 public:
  std::optional<CursorPoint> cursor_position() override {
    auto lock = connection_.lock();
    Display* d = display();
    if (d == nullptr) return std::nullopt;
    Window root_return = None;
    Window child = None;
    int x = 0;
    int y = 0;
    int wx = 0;
    int wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root_return, &child, &x, &y, &wx, &wy, &mask)) {
      return std::nullopt;
    }
    return CursorPoint{x, y};
  }

  WindowDescription describe_window_at(CursorPoint point) override {
    auto lock = connection_.lock();
    Display* d = display();
    if (d == nullptr) return {};
    const auto w = client_window_at(d, point);
    if (!w) return {};
    WindowDescription out;
    out.class_name = class_name(d, *w);
    out.title = first_utf16_units(x_window_title(d, *w), kNameUnits);
    out.integrity = "illisible";
    const std::uint32_t pid = window_pid(d, *w);
    if (pid == 0 || !std::filesystem::exists("/proc/" + std::to_string(pid))) return out;
    out.image_name = process_image_name(pid);
    out.integrity = integrity_level_name(process_integrity_rid(pid));
    return out;
  }

  std::optional<ForegroundWindow> foreground_window() override {
    auto lock = connection_.lock();
    Display* d = display();
    if (d == nullptr) return std::nullopt;
    const auto w = active_window(d);
    if (!w) return std::nullopt;
    ForegroundWindow out;
    out.title = first_utf16_units(x_window_title(d, *w), kTitleUnits);
    out.pid = window_pid(d, *w);
    if (out.pid != 0) out.integrity_rid = process_integrity_rid(out.pid);
    return out;
  }

  WindowHang window_at_hangs(CursorPoint point) override {
    auto lock = connection_.lock();
    Display* d = display();
    if (d == nullptr) return WindowHang::NoWindow;
    const auto w = client_window_at(d, point);
    return w ? ping(d, *w) : WindowHang::NoWindow;
  }

  WindowHang foreground_hangs() override {
    auto lock = connection_.lock();
    Display* d = display();
    if (d == nullptr) return WindowHang::NoWindow;
    const auto w = active_window(d);
    return w ? ping(d, *w) : WindowHang::NoWindow;
  }

 private:
  // Under the lock.
  Display* display() {
    auto opened = connection_.display();
    return opened ? *opened : nullptr;
  }

  // Sends _NET_WM_PING and waits for the client to send it back to the root window. The root is
  // watched only while waiting, so no events pile up on this connection in between.
  WindowHang ping(Display* d, Window w) {
    if (!takes_ping(d, w)) return WindowHang::NoWindow;
    const Window root = DefaultRootWindow(d);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping_atom = XInternAtom(d, "_NET_WM_PING", False);
    const long stamp = static_cast<long>(++ping_stamp_);
    XSelectInput(d, root, SubstructureNotifyMask);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(ping_atom);
    e.xclient.data.l[1] = stamp;
    e.xclient.data.l[2] = static_cast<long>(w);
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
    bool answered = false;
    const std::uint64_t deadline = uptime_ms() + kPingTimeoutMs;
    while (!answered) {
      while (!answered && XPending(d) > 0) {
        XEvent got;
        XNextEvent(d, &got);
        answered = got.type == ClientMessage && got.xclient.window == root &&
                   got.xclient.message_type == protocols &&
                   got.xclient.data.l[0] == static_cast<long>(ping_atom) &&
                   got.xclient.data.l[1] == stamp && got.xclient.data.l[2] == static_cast<long>(w);
      }
      const std::uint64_t now = uptime_ms();
      if (answered || now >= deadline) break;
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(deadline - now));
    }
    XSelectInput(d, root, NoEventMask);
    XSync(d, True);  // drops what arrived for the root meanwhile
    return answered ? WindowHang::Responsive : WindowHang::Hung;
  }

  X11Display connection_;
  unsigned long ping_stamp_ = 0;
};

}  // namespace

std::unique_ptr<DesktopInspector> make_x11_desktop_inspector() {
  return std::make_unique<X11DesktopInspector>();
}

}  // namespace input
