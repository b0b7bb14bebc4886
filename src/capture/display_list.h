// The displays the pages can choose from. On X11 a display is a RandR monitor: its id is the X
// screen number × 10 + the monitor's place in its screen's list (the primary monitor first, so
// id 0 is the primary). With no monitor listed (no RandR), the one display is the root window
// of the default screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/json_codec.h"
#include "platform/result.h"

namespace capture {

struct DisplayInfo {
  std::uint32_t id = 0;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  float scale_factor = 1.0f;
  bool is_primary = false;
  std::uint32_t rotation = 0;
  bool is_active = false;
  bool operator==(const DisplayInfo&) const = default;
};

// One monitor as the window system lists it, in its screen's root coordinates.
struct Monitor {
  std::uint32_t screen = 0;
  std::uint32_t index = 0;  // place in its screen's list, the primary first
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool attached = true;  // active: shows part of the screen
  bool operator==(const Monitor&) const = default;
};

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Rect&) const = default;
};

struct MonitorList {
  std::vector<Monitor> monitors;  // by screen, then by index
  std::optional<Rect> root;       // the default screen's root window, when it could be read
  std::uint32_t root_screen = 0;  // the default screen's number
};

// A display's rectangle in its screen's root coordinates.
struct DisplayRect {
  std::uint32_t screen = 0;
  Rect rect;
  bool operator==(const DisplayRect&) const = default;
};

// What lists the monitors (XRandrDisplays; a fake in tests).
class DisplayEnumerator {
 public:
  virtual ~DisplayEnumerator() = default;
  // Fails with "Failed to create DXGIFactory2: {}" when the window system cannot be reached.
  virtual Result<MonitorList> monitors() = 0;
};

inline std::uint32_t display_id(std::uint32_t screen, std::uint32_t index) {
  return screen * 10 + index;
}

// The list the pages see: "Display N (WxH)" numbered from 1 over all monitors, id 0 primary
// and active; with no monitor, one "Primary Display" of the root's size (none without a root).
std::vector<DisplayInfo> display_list(const MonitorList& list);

// What the preferred source opens for `id`: the attached display with that id, else the first
// attached one; the root when no monitor is listed.
std::optional<DisplayRect> display_to_open(const MonitorList& list, std::uint32_t id);

// What the fallback shows for `id`: the display with that id, else the primary (the first
// listed); the root when no monitor is listed.
std::optional<DisplayRect> display_to_copy(const MonitorList& list, std::uint32_t id);

}  // namespace capture

template <>
struct jsonio::Struct<capture::DisplayInfo> {
  using D = capture::DisplayInfo;
  static constexpr std::string_view kName = "DisplayInfo";
  static constexpr auto kFields = std::tuple{
      jsonio::field("id", &D::id),         jsonio::field("name", &D::name),
      jsonio::field("width", &D::width),   jsonio::field("height", &D::height),
      jsonio::field("x", &D::x),           jsonio::field("y", &D::y),
      jsonio::field("scale_factor", &D::scale_factor),
      jsonio::field("is_primary", &D::is_primary),
      jsonio::field("rotation", &D::rotation),
      jsonio::field("is_active", &D::is_active)};
};
