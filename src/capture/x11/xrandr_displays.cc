#include "capture/x11/xrandr_displays.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace capture {
namespace {

// One screen's monitors; `active_only` leaves out those that show nothing.
std::vector<XRRMonitorInfo> screen_monitors(Display* d, int screen, bool active_only) {
  int count = 0;
  XRRMonitorInfo* found = XRRGetMonitors(d, RootWindow(d, screen), active_only, &count);
  std::vector<XRRMonitorInfo> out;
  if (found != nullptr) {
    out.assign(found, found + std::max(count, 0));
    XRRFreeMonitors(found);
  }
  // The primary first; the others keep RandR's order.
  std::stable_partition(out.begin(), out.end(), [](const XRRMonitorInfo& m) { return m.primary; });
  return out;
}

}  // namespace

bool has_randr_monitors(_XDisplay* d) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
         (major > 1 || (major == 1 && minor >= 5));
}

MonitorList list_monitors(_XDisplay* d) {
  MonitorList list;
  if (has_randr_monitors(d)) {
    for (int s = 0; s < ScreenCount(d); ++s) {
      const auto active = screen_monitors(d, s, true);
      const auto all = screen_monitors(d, s, false);
      for (std::size_t i = 0; i < all.size(); ++i) {
        const XRRMonitorInfo& m = all[i];
        const bool attached = std::any_of(active.begin(), active.end(), [&](const auto& a) {
          return a.name == m.name;
        });
        list.monitors.push_back(Monitor{static_cast<std::uint32_t>(s),
                                        static_cast<std::uint32_t>(i), m.x, m.y,
                                        static_cast<std::uint32_t>(std::max(m.width, 0)),
                                        static_cast<std::uint32_t>(std::max(m.height, 0)),
                                        attached});
      }
    }
  }
  const int s = DefaultScreen(d);
  list.root_screen = static_cast<std::uint32_t>(s);
  list.root = Rect{0, 0, static_cast<std::uint32_t>(DisplayWidth(d, s)),
                   static_cast<std::uint32_t>(DisplayHeight(d, s))};
  return list;
}

std::vector<Rect> monitor_layout(_XDisplay* d, int screen) {
  std::vector<Rect> out;
  for (const XRRMonitorInfo& m : screen_monitors(d, screen, false)) {
    out.push_back(Rect{m.x, m.y, static_cast<std::uint32_t>(std::max(m.width, 0)),
                       static_cast<std::uint32_t>(std::max(m.height, 0))});
  }
  return out;
}

Result<MonitorList> XRandrDisplays::monitors() {
  auto lock = x_.lock();
  auto d = x_.display();
  if (!d) return fail("Failed to create DXGIFactory2: " + d.error().text);
  return list_monitors(*d);
}

}  // namespace capture
