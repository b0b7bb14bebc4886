// One injected input, with the fields of the system's input record (mouse: dx, dy, data, flags,
// extra information; keyboard: virtual key, scan, flags), and the pure functions that build the
// records of a pointer event or a key event. An InputSink (input_sink.h) injects them.
//
// On X the records carry two things beside those fields: an absolute move keeps its pixel
// target, and a keyboard record's scan is the X keycode of the key (0: the sink finds the key of
// the virtual key). X events carry no extra information: the injection marker stays in the
// records.
//
// Thread: any (pure functions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "input/input_events.h"

namespace input {

// Carried in the extra information of every pointer record the program injects.
inline constexpr std::uint32_t kMouseInjectionMarker = 0x544C5049;  // "TLPI"

namespace mouse_flag {
inline constexpr std::uint32_t kMove = 0x0001;
inline constexpr std::uint32_t kLeftDown = 0x0002;
inline constexpr std::uint32_t kLeftUp = 0x0004;
inline constexpr std::uint32_t kRightDown = 0x0008;
inline constexpr std::uint32_t kRightUp = 0x0010;
inline constexpr std::uint32_t kMiddleDown = 0x0020;
inline constexpr std::uint32_t kMiddleUp = 0x0040;
inline constexpr std::uint32_t kWheel = 0x0800;
inline constexpr std::uint32_t kHWheel = 0x1000;
inline constexpr std::uint32_t kVirtualDesk = 0x4000;
inline constexpr std::uint32_t kAbsolute = 0x8000;
}  // namespace mouse_flag

namespace key_flag {
inline constexpr std::uint32_t kExtendedKey = 0x0001;
inline constexpr std::uint32_t kKeyUp = 0x0002;
inline constexpr std::uint32_t kUnicode = 0x0004;
}  // namespace key_flag

struct MouseInput {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::uint32_t data = 0;  // wheel delta, the signed value's 32 bits
  std::uint32_t flags = 0;
  std::uint32_t extra_info = kMouseInjectionMarker;
  // An absolute move's target in screen pixels, beside its normalised dx and dy.
  std::int32_t target_x = 0;
  std::int32_t target_y = 0;
  bool operator==(const MouseInput&) const = default;
};

struct KeyInput {
  std::uint16_t vk = 0;
  // The X keycode; with kUnicode, one UTF-16 code unit.
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;
  bool operator==(const KeyInput&) const = default;
};

using InputRecord = std::variant<MouseInput, KeyInput>;

// The rectangle that absolute coordinates are normalised over.
struct VirtualScreen {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct NormalisedPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const NormalisedPoint&) const = default;
};

// ((x − left) ÷ w) × 65535 and the same for y, with w and h at least 1, truncated toward zero,
// clamped to 32 bits, NaN as 0. Points outside the screen fall outside 0..65535.
NormalisedPoint normalise_absolute(std::int32_t x, std::int32_t y, const VirtualScreen& screen);

// The records of one pointer event, sent in one call.
std::vector<InputRecord> mouse_records(const MouseEvent& event, const VirtualScreen& screen);
// The error when fewer records than built were accepted.
std::string mouse_send_error(const MouseEvent& event, std::size_t accepted);

// The records of KeyDown, KeyUp and KeyPress (empty for Char and Text).
std::vector<InputRecord> key_code_records(const KeyboardEvent& event);
std::string key_send_error(const KeyboardEvent& event, std::size_t accepted);

// A character the layout cannot produce: one record pair per UTF-16 unit, down then up.
std::vector<InputRecord> unicode_records(char32_t ch);
// The error of a character of which fewer records were accepted than built.
std::string char_send_error(std::size_t accepted, std::size_t built);

}  // namespace input
