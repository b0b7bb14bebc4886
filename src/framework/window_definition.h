// What a window is built from: the fields of a window definition that this framework acts on.
// Sizes are logical pixels of the content area. Fields that only matter on other platforms'
// window systems are not carried.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace framework {

// A window icon: `width` × `height` pixels, 4 bytes each (red, green, blue, alpha), rows top to
// bottom.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct WindowDefinition {
  std::string label;
  std::string url;  // page of the embedded assets, by path ("index.html")
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::string title;
  bool visible = true;
  bool always_on_top = false;
  bool create = true;  // built at start-up
  // Unset: the build decides (test builds allow the developer tools); false: never.
  std::optional<bool> devtools;
  // Off: the browser's zoom keys (Ctrl with plus, minus or 0) and Ctrl with the wheel do nothing.
  bool zoom_hotkeys_enabled = false;
};

}  // namespace framework
