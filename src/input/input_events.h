// The pointer and keyboard event records of remote input, and their JSON form: an object with one
// member named after the variant, whose value is an object of the variant's fields ({"Wheel":
// {"delta":-120}}). The input commands read them, the injection worker queues and injects them,
// and the secure-desktop link writes them for the supervisor's helper.
//
// Thread: any (plain values).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "platform/json_codec.h"

namespace input {

enum class MouseButton { Left, Right, Middle };

struct Move {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  bool operator==(const Move&) const = default;
};
struct MoveAbsolute {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const MoveAbsolute&) const = default;
};
struct ButtonDown {
  MouseButton button = MouseButton::Left;
  bool operator==(const ButtonDown&) const = default;
};
struct ButtonUp {
  MouseButton button = MouseButton::Left;
  bool operator==(const ButtonUp&) const = default;
};
struct Click {
  MouseButton button = MouseButton::Left;
  bool operator==(const Click&) const = default;
};
struct DoubleClick {
  MouseButton button = MouseButton::Left;
  bool operator==(const DoubleClick&) const = default;
};
struct Wheel {
  std::int32_t delta = 0;  // 120 a notch
  bool operator==(const Wheel&) const = default;
};
struct HWheel {
  std::int32_t delta = 0;
  bool operator==(const HWheel&) const = default;
};

using MouseEvent =
    std::variant<Move, MoveAbsolute, ButtonDown, ButtonUp, Click, DoubleClick, Wheel, HWheel>;

// One Unicode scalar value; its JSON form is a string holding exactly that one character.
struct Character {
  char32_t value = 0;
  bool operator==(const Character&) const = default;
};

struct KeyDown {
  std::uint16_t key_code = 0;  // a Windows virtual-key code
  bool operator==(const KeyDown&) const = default;
};
struct KeyUp {
  std::uint16_t key_code = 0;
  bool operator==(const KeyUp&) const = default;
};
struct KeyPress {
  std::uint16_t key_code = 0;
  bool operator==(const KeyPress&) const = default;
};
struct Char {
  Character character;
  bool operator==(const Char&) const = default;
};
struct Text {
  std::string text;  // UTF-8
  bool operator==(const Text&) const = default;
};

using KeyboardEvent = std::variant<KeyDown, KeyUp, KeyPress, Char, Text>;

}  // namespace input

template <>
struct jsonio::Enum<input::MouseButton> {
  static constexpr std::array kVariants = {variant("Left", input::MouseButton::Left),
                                           variant("Right", input::MouseButton::Right),
                                           variant("Middle", input::MouseButton::Middle)};
};

template <>
struct jsonio::Codec<input::Character> {
  static std::string expecting() { return "a character"; }
  static Read<input::Character> read(const Json& v);
  static Json write(const input::Character& c);
};

// The field objects; the array form that the codec accepts for other structures is refused.
#define TLP_INPUT_FIELDS(Type, ...)                          \
  template <>                                                \
  struct jsonio::Struct<input::Type> {                       \
    using S = input::Type;                                   \
    static constexpr std::string_view kName = #Type;         \
    static constexpr bool kObjectOnly = true;                \
    static constexpr auto kFields = std::tuple{__VA_ARGS__}; \
  };
TLP_INPUT_FIELDS(Move, field("dx", &S::dx), field("dy", &S::dy))
TLP_INPUT_FIELDS(MoveAbsolute, field("x", &S::x), field("y", &S::y))
TLP_INPUT_FIELDS(ButtonDown, field("button", &S::button))
TLP_INPUT_FIELDS(ButtonUp, field("button", &S::button))
TLP_INPUT_FIELDS(Click, field("button", &S::button))
TLP_INPUT_FIELDS(DoubleClick, field("button", &S::button))
TLP_INPUT_FIELDS(Wheel, field("delta", &S::delta))
TLP_INPUT_FIELDS(HWheel, field("delta", &S::delta))
TLP_INPUT_FIELDS(KeyDown, field("key_code", &S::key_code))
TLP_INPUT_FIELDS(KeyUp, field("key_code", &S::key_code))
TLP_INPUT_FIELDS(KeyPress, field("key_code", &S::key_code))
TLP_INPUT_FIELDS(Char, field("character", &S::character))
TLP_INPUT_FIELDS(Text, field("text", &S::text))
#undef TLP_INPUT_FIELDS

template <>
struct jsonio::Enum<input::MouseEvent> {
  static constexpr std::array<std::string_view, 8> kNames = {
      "Move", "MoveAbsolute", "ButtonDown", "ButtonUp", "Click", "DoubleClick", "Wheel", "HWheel"};
};
template <>
struct jsonio::Enum<input::KeyboardEvent> {
  static constexpr std::array<std::string_view, 5> kNames = {"KeyDown", "KeyUp", "KeyPress", "Char",
                                                             "Text"};
};
