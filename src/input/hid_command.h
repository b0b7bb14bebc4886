// One queued input command of the injection worker, and the names the worker gives events in its
// log lines and its audit texts.
//
// Thread: any (plain values).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "input/input_events.h"

namespace input {

struct MouseCommand {
  MouseEvent event;
  bool operator==(const MouseCommand&) const = default;
};
struct KeyCommand {
  KeyboardEvent event;
  bool operator==(const KeyCommand&) const = default;
};
struct TextCommand {
  std::string text;  // at most 1024 characters, checked by the command
  bool operator==(const TextCommand&) const = default;
};
struct ReleaseKeyCommand {
  std::uint16_t key_code = 0;
  bool operator==(const ReleaseKeyCommand&) const = default;
};
struct SecureReleaseAllCommand {
  bool operator==(const SecureReleaseAllCommand&) const = default;
};

using HidCommand =
    std::variant<MouseCommand, KeyCommand, TextCommand, ReleaseKeyCommand, SecureReleaseAllCommand>;

// The kind byte of a HID audit text.
enum class AuditKind : std::uint8_t { KeyboardAndText = 0, Pointer = 1 };

inline constexpr std::string_view kKeyboardLabel = "clavier";
inline constexpr std::string_view kTextLabel = "texte";

// "move_relatif", "move_absolu", "bouton_enfonce", "bouton_relache", "clic", "double_clic",
// "molette", "molette_h".
std::string_view injection_label(const MouseEvent& event);

// "left", "right", "middle".
std::string_view button_name(MouseButton button);

// "keydown", "keyup", "keypress", "char", "text".
std::string_view keyboard_event_name(const KeyboardEvent& event);

// The key a KeyDown command presses, if it is one.
std::optional<std::uint16_t> key_down_code(const HidCommand& command);

}  // namespace input
