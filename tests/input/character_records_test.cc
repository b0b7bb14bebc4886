#include "input/character_records.h"

#include <gtest/gtest.h>

#include "input/testing/fake_injection_backend.h"

namespace input {
namespace {

using namespace keycode;

KeyInput down(std::uint16_t vk, std::uint16_t key, std::uint32_t extra = 0) {
  return KeyInput{vk, key, extra};
}
KeyInput up(std::uint16_t vk, std::uint16_t key, std::uint32_t extra = 0) {
  return KeyInput{vk, key, key_flag::kKeyUp | extra};
}
constexpr std::uint32_t kExt = key_flag::kExtendedKey;

TEST(CharacterRecords, FollowTheLayout) {
  struct Case {
    std::string_view name;
    FakeKeymap keymap;
    KeyboardState state;
    char32_t ch;
    std::vector<InputRecord> want;
  };
  const Case kCases[] = {
      {"A with Shift",
       FakeKeymap::us(),
       {},
       U'A',
       {down(0x10, kShiftL), down(0, 38), up(0, 38), up(0x10, kShiftL)}},
      {"A under Caps Lock: the inverted Shift is not pressed",
       FakeKeymap::us(),
       {.caps_lock = true},
       U'A',
       {down(0, 38), up(0, 38)}},
      {"a under Caps Lock takes Shift",
       FakeKeymap::us(),
       {.caps_lock = true},
       U'a',
       {down(0x10, kShiftL), down(0, 38), up(0, 38), up(0x10, kShiftL)}},
      {"1 under Caps Lock is no letter",
       FakeKeymap::us(),
       {.caps_lock = true},
       U'1',
       {down(0, 10), up(0, 10)}},
      {"a while the right Shift is held: lifted on its own key and put back",
       FakeKeymap::us(),
       {.shift = kShiftR},
       U'a',
       {up(0x10, kShiftR), down(0, 38), up(0, 38), down(0x10, kShiftR)}},
      {"a while Ctrl and Alt are held: both lifted for the key",
       FakeKeymap::us(),
       {.control = kControlL, .alt = kAltL},
       U'a',
       {up(0x11, kControlL), up(0x12, kAltL), down(0, 38), up(0, 38), down(0x12, kAltL),
        down(0x11, kControlL)}},
      {"@ on a French keyboard: AltGr without Ctrl",
       FakeKeymap::french(),
       {},
       U'@',
       {down(0xA5, kRightAlt, kExt), down(0, 19), up(0, 19), up(0xA5, kRightAlt, kExt)}},
      {"AltGr with Ctrl held: Ctrl released first and not pressed again",
       FakeKeymap::french(),
       {.control = kControlR},
       U'€',
       {up(0x11, kControlR), down(0xA5, kRightAlt, kExt), down(0, 26), up(0, 26),
        up(0xA5, kRightAlt, kExt)}},
      {"AltGr with Alt and Ctrl held: Alt first",
       FakeKeymap::french(),
       {.control = kControlL, .alt = kAltL},
       U'@',
       {up(0x12, kAltL), up(0x11, kControlL), down(0xA5, kRightAlt, kExt), down(0, 19), up(0, 19),
        up(0xA5, kRightAlt, kExt)}},
      {"É: Shift before AltGr, put back after",
       FakeKeymap::french(),
       {},
       U'É',
       {down(0x10, kShiftL), down(0xA5, kRightAlt, kExt), down(0, 11), up(0, 11),
        up(0xA5, kRightAlt, kExt), up(0x10, kShiftL)}},
      {"~ with Shift held: Shift lifted around AltGr",
       FakeKeymap::french(),
       {.shift = kShiftL},
       U'~',
       {up(0x10, kShiftL), down(0xA5, kRightAlt, kExt), down(0, 11), up(0, 11),
        up(0xA5, kRightAlt, kExt), down(0x10, kShiftL)}},
      {"é on a US keyboard: Unicode records",
       FakeKeymap::us(),
       {},
       U'é',
       {KeyInput{0, 0xE9, 0x0004}, KeyInput{0, 0xE9, 0x0006}}},
      {"beyond U+FFFF always Unicode",
       FakeKeymap::french(),
       {},
       U'\U0001F600',
       {KeyInput{0, 0xD83D, 0x0004}, KeyInput{0, 0xD83D, 0x0006}, KeyInput{0, 0xDE00, 0x0004},
        KeyInput{0, 0xDE00, 0x0006}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeInjectionBackend layout(c.keymap);
    layout.state = c.state;
    EXPECT_EQ(character_records(c.ch, layout), c.want);
  }
}

TEST(CharacterRecords, Letters) {
  for (char32_t ch : {U'A', U'z', U'é', U'ª', U'ß', U'Ω', U'中'})
    EXPECT_TRUE(is_letter(ch)) << int(ch);
  for (char32_t ch : {U'1', U'@', U' ', U'©', U'€', U'\u00A9'})
    EXPECT_FALSE(is_letter(ch)) << int(ch);
}

}  // namespace
}  // namespace input
