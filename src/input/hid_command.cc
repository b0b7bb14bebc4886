#include "input/hid_command.h"

namespace input {

std::string_view injection_label(const MouseEvent& event) {
  static constexpr std::string_view kLabels[] = {"move_relatif",   "move_absolu", "bouton_enfonce",
                                                 "bouton_relache", "clic",        "double_clic",
                                                 "molette",        "molette_h"};
  static_assert(std::size(kLabels) == std::variant_size_v<MouseEvent>);
  return kLabels[event.index()];
}

std::string_view button_name(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return "left";
    case MouseButton::Right:
      return "right";
    case MouseButton::Middle:
      return "middle";
  }
  return "left";
}

std::string_view keyboard_event_name(const KeyboardEvent& event) {
  static constexpr std::string_view kNames[] = {"keydown", "keyup", "keypress", "char", "text"};
  static_assert(std::size(kNames) == std::variant_size_v<KeyboardEvent>);
  return kNames[event.index()];
}

std::optional<std::uint16_t> key_down_code(const HidCommand& command) {
  const auto* key = std::get_if<KeyCommand>(&command);
  if (key == nullptr) return std::nullopt;
  const auto* down = std::get_if<KeyDown>(&key->event);
  if (down == nullptr) return std::nullopt;
  return down->key_code;
}

}  // namespace input
