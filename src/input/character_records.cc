#include "input/character_records.h"

#include <unicode/uchar.h>

#include "input/virtual_keys.h"

namespace input {
namespace {

// A modifier step: press or release, on the key that holds it (or would).
KeyInput modifier_step(std::uint16_t vk, std::uint8_t keycode, bool press) {
  std::uint32_t flags = press ? 0 : key_flag::kKeyUp;
  if (vk == vk::kRMenu || vk == vk::kRControl) flags |= key_flag::kExtendedKey;
  return KeyInput{vk, keycode, flags};
}

}  // namespace

bool is_letter(char32_t ch) {
  if ((ch >= U'A' && ch <= U'Z') || (ch >= U'a' && ch <= U'z')) return true;
  return ch >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(ch), UCHAR_ALPHABETIC);
}

std::vector<InputRecord> character_records(char32_t ch, KeyboardLayout& layout) {
  if (ch >= 0x10000) return unicode_records(ch);
  const std::optional<LayoutKey> key = layout.find_character(ch);
  if (!key || key->keycode == 0) return unicode_records(ch);

  const KeyboardState now = layout.keyboard_state();
  const bool want_shift = key->shift != (is_letter(ch) && now.caps_lock);
  const bool shift_held = now.shift != 0;
  // Released on the key that holds it, pressed on the layout's Shift key.
  const std::uint8_t shift_key = shift_held ? now.shift : layout.keycode_for_vk(vk::kShift);

  std::vector<InputRecord> out;
  const KeyInput key_down{0, key->keycode, 0};
  const KeyInput key_up{0, key->keycode, key_flag::kKeyUp};

  if (key->altgr) {
    // X clients would read the level-3 key pressed with a held Ctrl or Alt as a shortcut: both
    // are released first and stay released.
    if (now.alt != 0) out.push_back(modifier_step(vk::kMenu, now.alt, false));
    if (now.control != 0) out.push_back(modifier_step(vk::kControl, now.control, false));
    const bool change_shift = want_shift != shift_held;
    if (change_shift) out.push_back(modifier_step(vk::kShift, shift_key, want_shift));
    const std::uint8_t level3 = layout.level3_keycode();
    out.push_back(modifier_step(vk::kRMenu, level3, true));
    out.push_back(key_down);
    out.push_back(key_up);
    out.push_back(modifier_step(vk::kRMenu, level3, false));
    if (change_shift) out.push_back(modifier_step(vk::kShift, shift_key, !want_shift));
    return out;
  }

  // Only Shift may be wanted here; a held Ctrl or Alt is lifted for the key and put back.
  struct Change {
    std::uint16_t vk;
    std::uint8_t keycode;
    bool press;
  };
  std::vector<Change> changes;
  if (want_shift != shift_held) changes.push_back({vk::kShift, shift_key, want_shift});
  if (now.control != 0) changes.push_back({vk::kControl, now.control, false});
  if (now.alt != 0) changes.push_back({vk::kMenu, now.alt, false});
  for (const Change& c : changes) out.push_back(modifier_step(c.vk, c.keycode, c.press));
  out.push_back(key_down);
  out.push_back(key_up);
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    out.push_back(modifier_step(it->vk, it->keycode, !it->press));
  }
  return out;
}

}  // namespace input
