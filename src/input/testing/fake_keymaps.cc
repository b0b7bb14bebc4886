#include "input/testing/fake_keymaps.h"

#include "input/virtual_keys.h"

namespace input {
namespace {

std::map<std::uint16_t, std::uint8_t> modifiers(std::uint8_t right_alt) {
  return {{vk::kShift, keycode::kShiftL},
          {vk::kLShift, keycode::kShiftL},
          {vk::kRShift, keycode::kShiftR},
          {vk::kControl, keycode::kControlL},
          {vk::kLControl, keycode::kControlL},
          {vk::kRControl, keycode::kControlR},
          {vk::kMenu, keycode::kAltL},
          {vk::kLMenu, keycode::kAltL},
          {vk::kRMenu, right_alt},
          {0x41, 38},
          {0x0D, 36}};
}

}  // namespace

FakeKeymap FakeKeymap::us() {
  FakeKeymap m;
  m.characters = {
      {U'a', {38, false, false}}, {U'A', {38, true, false}},  {U'1', {10, false, false}},
      {U'!', {10, true, false}},  {U'2', {11, false, false}}, {U'@', {11, true, false}},
      {U' ', {65, false, false}},
  };
  m.virtual_keys = modifiers(keycode::kRightAlt);
  m.level3 = keycode::kLevel3;
  return m;
}

FakeKeymap FakeKeymap::french() {
  FakeKeymap m;
  m.characters = {
      {U'a', {24, false, false}}, {U'A', {24, true, false}},  {U'&', {10, false, false}},
      {U'1', {10, true, false}},  {U'é', {11, false, false}}, {U'2', {11, true, false}},
      {U'~', {11, false, true}},  {U'@', {19, false, true}},  {U'€', {26, false, true}},
      {U'É', {11, true, true}},   {U' ', {65, false, false}},
  };
  m.virtual_keys = modifiers(keycode::kRightAlt);
  m.virtual_keys[0x41] = 24;
  m.level3 = keycode::kRightAlt;
  return m;
}

}  // namespace input
