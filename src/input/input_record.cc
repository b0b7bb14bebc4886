#include "input/input_record.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace input {
namespace {

struct ButtonFlags {
  std::uint32_t down;
  std::uint32_t up;
};

ButtonFlags button_flags(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return {mouse_flag::kLeftDown, mouse_flag::kLeftUp};
    case MouseButton::Right:
      return {mouse_flag::kRightDown, mouse_flag::kRightUp};
    case MouseButton::Middle:
      return {mouse_flag::kMiddleDown, mouse_flag::kMiddleUp};
  }
  return {mouse_flag::kLeftDown, mouse_flag::kLeftUp};
}

std::int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  if (t <= std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  if (t >= std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(t);
}

MouseInput with_flags(std::uint32_t flags) {
  MouseInput in;
  in.flags = flags;
  return in;
}

KeyInput key(std::uint16_t vk, std::uint32_t flags) {
  return KeyInput{vk, 0, flags};
}

}  // namespace

NormalisedPoint normalise_absolute(std::int32_t x, std::int32_t y, const VirtualScreen& screen) {
  const double w = screen.width < 2 ? 1.0 : screen.width;
  const double h = screen.height < 2 ? 1.0 : screen.height;
  const double nx = ((static_cast<double>(x) - screen.left) / w) * 65535.0;
  const double ny = ((static_cast<double>(y) - screen.top) / h) * 65535.0;
  return {to_i32(nx), to_i32(ny)};
}

std::vector<InputRecord> mouse_records(const MouseEvent& event, const VirtualScreen& screen) {
  struct Build {
    const VirtualScreen& screen;
    std::vector<InputRecord> operator()(const Move& m) const {
      MouseInput in = with_flags(mouse_flag::kMove);
      in.dx = m.dx;
      in.dy = m.dy;
      return {in};
    }
    std::vector<InputRecord> operator()(const MoveAbsolute& m) const {
      MouseInput in =
          with_flags(mouse_flag::kMove | mouse_flag::kVirtualDesk | mouse_flag::kAbsolute);
      const NormalisedPoint n = normalise_absolute(m.x, m.y, screen);
      in.dx = n.x;
      in.dy = n.y;
      in.target_x = m.x;
      in.target_y = m.y;
      return {in};
    }
    std::vector<InputRecord> operator()(const ButtonDown& b) const {
      return {with_flags(button_flags(b.button).down)};
    }
    std::vector<InputRecord> operator()(const ButtonUp& b) const {
      return {with_flags(button_flags(b.button).up)};
    }
    std::vector<InputRecord> operator()(const Click& b) const {
      const ButtonFlags f = button_flags(b.button);
      return {with_flags(f.down), with_flags(f.up)};
    }
    std::vector<InputRecord> operator()(const DoubleClick& b) const {
      const ButtonFlags f = button_flags(b.button);
      return {with_flags(f.down), with_flags(f.up), with_flags(f.down), with_flags(f.up)};
    }
    std::vector<InputRecord> operator()(const Wheel& w) const {
      MouseInput in = with_flags(mouse_flag::kWheel);
      in.data = static_cast<std::uint32_t>(w.delta);
      return {in};
    }
    std::vector<InputRecord> operator()(const HWheel& w) const {
      MouseInput in = with_flags(mouse_flag::kHWheel);
      in.data = static_cast<std::uint32_t>(w.delta);
      return {in};
    }
  };
  return std::visit(Build{screen}, event);
}

std::string mouse_send_error(const MouseEvent& event, std::size_t accepted) {
  if (std::holds_alternative<Click>(event)) {
    return fmt::format("SendInput failed for click, returned {}", accepted);
  }
  if (std::holds_alternative<DoubleClick>(event)) {
    return fmt::format("SendInput failed for double-click, returned {}", accepted);
  }
  return fmt::format("SendInput failed, returned {}", accepted);
}

std::vector<InputRecord> key_code_records(const KeyboardEvent& event) {
  if (const auto* down = std::get_if<KeyDown>(&event)) return {key(down->key_code, 0)};
  if (const auto* up = std::get_if<KeyUp>(&event)) {
    return {key(up->key_code, key_flag::kKeyUp)};
  }
  if (const auto* press = std::get_if<KeyPress>(&event)) {
    return {key(press->key_code, 0), key(press->key_code, key_flag::kKeyUp)};
  }
  return {};
}

std::string key_send_error(const KeyboardEvent& event, std::size_t accepted) {
  if (std::holds_alternative<KeyDown>(event)) {
    return fmt::format("SendInput failed for key down, returned {}", accepted);
  }
  if (std::holds_alternative<KeyUp>(event)) {
    return fmt::format("SendInput failed for key up, returned {}", accepted);
  }
  return fmt::format("SendInput failed for key press, returned {}", accepted);
}

std::vector<InputRecord> unicode_records(char32_t ch) {
  std::vector<std::uint16_t> units;
  if (ch >= 0x10000) {
    units = {static_cast<std::uint16_t>(0xD800 | ((ch - 0x10000) >> 10)),
             static_cast<std::uint16_t>(0xDC00 | (ch & 0x3FF))};
  } else {
    units = {static_cast<std::uint16_t>(ch)};
  }
  std::vector<InputRecord> out;
  for (const std::uint16_t unit : units) {
    out.push_back(KeyInput{0, unit, key_flag::kUnicode});
    out.push_back(KeyInput{0, unit, key_flag::kUnicode | key_flag::kKeyUp});
  }
  return out;
}

std::string char_send_error(std::size_t accepted, std::size_t built) {
  return fmt::format("SendInput failed for char: {}/{} events injected", accepted, built);
}

}  // namespace input
