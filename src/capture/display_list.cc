#include "capture/display_list.h"

#include <fmt/format.h>

namespace capture {

std::vector<DisplayInfo> display_list(const MonitorList& list) {
  std::vector<DisplayInfo> out;
  for (const Monitor& m : list.monitors) {
    DisplayInfo d;
    d.id = display_id(m.screen, m.index);
    d.name = fmt::format("Display {} ({}x{})", out.size() + 1, m.width, m.height);
    d.width = m.width;
    d.height = m.height;
    d.x = m.x;
    d.y = m.y;
    d.is_primary = d.is_active = d.id == 0;
    out.push_back(std::move(d));
  }
  if (out.empty() && list.root) {
    out.push_back(DisplayInfo{0, "Primary Display", list.root->width, list.root->height, 0, 0,
                              1.0f, true, 0, true});
  }
  return out;
}

namespace {

DisplayRect rect_of(const Monitor& m) {
  return {m.screen, {m.x, m.y, m.width, m.height}};
}

std::optional<DisplayRect> root_of(const MonitorList& list) {
  if (!list.root) return std::nullopt;
  return DisplayRect{list.root_screen, *list.root};
}

}  // namespace

std::optional<DisplayRect> display_to_open(const MonitorList& list, std::uint32_t id) {
  if (list.monitors.empty()) return root_of(list);
  const Monitor* first_attached = nullptr;
  for (const Monitor& m : list.monitors) {
    if (!m.attached) continue;
    if (display_id(m.screen, m.index) == id) return rect_of(m);
    if (first_attached == nullptr) first_attached = &m;
  }
  if (first_attached == nullptr) return std::nullopt;
  return rect_of(*first_attached);
}

std::optional<DisplayRect> display_to_copy(const MonitorList& list, std::uint32_t id) {
  if (list.monitors.empty()) return root_of(list);
  for (const Monitor& m : list.monitors) {
    if (display_id(m.screen, m.index) == id) return rect_of(m);
  }
  return rect_of(list.monitors.front());
}

}  // namespace capture
