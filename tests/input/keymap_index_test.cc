#include "input/keymap_index.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace input {
namespace {

// A keymap compiled from the system's layout data, as an X server with that layout has it.
std::unique_ptr<KeymapIndex> keymap_of(const char* layout) {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
      xkb_context_new(XKB_CONTEXT_NO_FLAGS), &xkb_context_unref);
  const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
  xkb_keymap* keymap =
      xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap == nullptr) return nullptr;
  auto index = std::make_unique<KeymapIndex>(keymap);
  xkb_keymap_unref(keymap);
  return index;
}

TEST(KeymapIndex, CharactersOfUsAndFrenchLayouts) {
  const auto us = keymap_of("us");
  const auto fr = keymap_of("fr");
  ASSERT_TRUE(us && fr);
  struct Case {
    const KeymapIndex& keymap;
    char32_t ch;
    std::optional<LayoutKey> want;
  };
  const Case kCases[] = {
      {*us, U'a', LayoutKey{38, false, false}},
      {*us, U'A', LayoutKey{38, true, false}},
      {*us, U'@', LayoutKey{11, true, false}},
      {*us, U' ', LayoutKey{65, false, false}},
      {*us, U'é', std::nullopt},
      {*us, U'€', std::nullopt},
      {*fr, U'a', LayoutKey{24, false, false}},
      {*fr, U'é', LayoutKey{11, false, false}},
      {*fr, U'2', LayoutKey{11, true, false}},
      {*fr, U'@', LayoutKey{19, false, true}},
      {*fr, U'€', LayoutKey{26, false, true}},
      {*fr, U'\U0001F600', std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.ch));
    EXPECT_EQ(c.keymap.find_character(c.ch, 0), c.want);
  }
  EXPECT_EQ(us->level3_keycode(), 92);
  EXPECT_EQ(fr->level3_keycode(), 108);
}

TEST(KeymapIndex, VirtualKeys) {
  const auto us = keymap_of("us");
  const auto fr = keymap_of("fr");
  ASSERT_TRUE(us && fr);
  struct Case {
    std::string_view name;
    const KeymapIndex& keymap;
    std::uint16_t vk;
    std::uint8_t want;
  };
  const Case kCases[] = {
      {"A by its letter, US", *us, 0x41, 38},
      {"A by its letter, AZERTY", *fr, 0x41, 24},
      {"1 by its US position", *fr, 0x31, 10},
      {"OEM_1 by its US position", *fr, 0xBA, 47},
      {"Return", *us, 0x0D, 36},
      {"Shift", *us, 0x10, 50},
      {"right Shift", *us, 0xA1, 62},
      {"right Alt is Alt_R in the US layout", *us, 0xA5, 108},
      {"right Alt is AltGr in the French layout", *fr, 0xA5, 108},
      {"F12", *us, 0x7B, 96},
      {"no key for an unknown code", *us, 0xFF, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.keymap.keycode_for_vk(c.vk, 0), c.want);
  }
  EXPECT_EQ(us->keycodes_for_vk(0x10, 0), (std::vector<std::uint8_t>{50, 62}));
  EXPECT_EQ(us->keycodes_for_vk(0x11, 0), (std::vector<std::uint8_t>{37, 105}));
}

TEST(KeymapIndex, SpareKeysCarryNoSymbol) {
  const auto us = keymap_of("us");
  ASSERT_TRUE(us);
  const auto spare = us->spare_keycodes();
  ASSERT_FALSE(spare.empty());
  for (std::uint8_t key : spare) EXPECT_FALSE(key == 38 || key == 65 || key == 92) << int(key);
}

}  // namespace
}  // namespace input
