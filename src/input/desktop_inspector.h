// What the input diagnostics read from the desktop: the cursor, the window under a point, the
// foreground window and whether a window answers. The X11 implementation is
// input/x11_desktop_inspector.h; without a window system nothing is there.
//
// Thread: any; implementations serialise their own calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "input/cursor_probe.h"

namespace input {

struct ForegroundWindow {
  std::uint32_t pid = 0;  // 0 when the window names no process
  std::string title;
  std::optional<std::uint32_t> integrity_rid;
};

class DesktopInspector {
 public:
  virtual ~DesktopInspector() = default;
  virtual std::optional<CursorPoint> cursor_position() = 0;
  // Every field empty when no window is there.
  virtual WindowDescription describe_window_at(CursorPoint point) = 0;
  virtual std::optional<ForegroundWindow> foreground_window() = 0;
  virtual WindowHang window_at_hangs(CursorPoint point) = 0;
  virtual WindowHang foreground_hangs() = 0;
};

class NoDesktopInspector final : public DesktopInspector {
 public:
  std::optional<CursorPoint> cursor_position() override { return std::nullopt; }
  WindowDescription describe_window_at(CursorPoint) override { return {}; }
  std::optional<ForegroundWindow> foreground_window() override { return std::nullopt; }
  WindowHang window_at_hangs(CursorPoint) override { return WindowHang::NoWindow; }
  WindowHang foreground_hangs() override { return WindowHang::NoWindow; }
};

}  // namespace input
