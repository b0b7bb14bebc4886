#include "input/keymap_index.h"

#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <string>

#include "input/vk_keys.h"

namespace input {
namespace {

// X keycodes fit a byte; XKB keymaps may name larger ones, which X cannot send.
constexpr xkb_keycode_t kMaxXKeycode = 255;

xkb_layout_index_t layout_for_key(xkb_keymap* keymap, xkb_keycode_t key, std::uint32_t group) {
  const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, key);
  if (layouts == 0) return XKB_LAYOUT_INVALID;
  return group < layouts ? group : group % layouts;
}

bool level_has(xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t layout,
               xkb_level_index_t level, std::uint32_t keysym) {
  const xkb_keysym_t* syms = nullptr;
  const int count = xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &syms);
  return std::find(syms, syms + std::max(count, 0), keysym) != syms + std::max(count, 0);
}

// The modifiers pressing `key` alone sets.
xkb_mod_mask_t mods_of_key(xkb_keymap* keymap, xkb_keycode_t key) {
  std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap),
                                                               &xkb_state_unref);
  if (!state) return 0;
  xkb_state_update_key(state.get(), key, XKB_KEY_DOWN);
  return xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED);
}

}  // namespace

KeymapIndex::KeymapIndex(xkb_keymap* keymap) : keymap_(xkb_keymap_ref(keymap)) {
  const xkb_keycode_t last = std::min(xkb_keymap_max_keycode(keymap_), kMaxXKeycode);
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap_); key <= last; ++key) {
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_, key);
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
      const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, key, layout);
      for (xkb_level_index_t level = 0; level < levels; ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap_, key, layout, level, &syms);
        for (int i = 0; i < count; ++i) {
          places_[syms[i]].push_back({static_cast<std::uint8_t>(key), layout, level});
        }
      }
    }
  }
  const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
  if (shift != XKB_MOD_INVALID) shift_mask_ = 1u << shift;
  // The AltGr key: a key whose first level is ISO_Level3_Shift, the right Alt key preferred.
  const xkb_keycode_t ralt = xkb_keymap_key_by_name(keymap_, "RALT");
  if (ralt != XKB_KEYCODE_INVALID && ralt <= kMaxXKeycode &&
      level_has(keymap_, ralt, 0, 0, XK_ISO_Level3_Shift)) {
    level3_keycode_ = static_cast<std::uint8_t>(ralt);
  } else if (const auto keys = keycodes_of_keysym(XK_ISO_Level3_Shift, 0, true); !keys.empty()) {
    level3_keycode_ = keys.front();
  }
  if (level3_keycode_ != 0) level3_mask_ = mods_of_key(keymap_, level3_keycode_) & ~shift_mask_;
}

KeymapIndex::~KeymapIndex() {
  xkb_keymap_unref(keymap_);
}

const std::vector<KeymapIndex::Place>* KeymapIndex::places_of(std::uint32_t keysym) const {
  const auto it = places_.find(keysym);
  return it == places_.end() ? nullptr : &it->second;
}

std::optional<LayoutKey> KeymapIndex::find_keysym(std::uint32_t keysym, std::uint32_t group) const {
  const std::vector<Place>* places = places_of(keysym);
  if (keysym == XKB_KEY_NoSymbol || places == nullptr) return std::nullopt;
  std::optional<LayoutKey> best;
  int best_cost = 3;
  for (const Place& place : *places) {
    if (place.layout != layout_for_key(keymap_, place.keycode, group)) continue;
    xkb_mod_mask_t masks[16];
    const std::size_t count = xkb_keymap_key_get_mods_for_level(
        keymap_, place.keycode, place.layout, place.level, masks, std::size(masks));
    for (std::size_t i = 0; i < count; ++i) {
      const xkb_mod_mask_t mask = masks[i];
      const bool shift = shift_mask_ != 0 && (mask & shift_mask_) == shift_mask_;
      const bool altgr = level3_mask_ != 0 && (mask & level3_mask_) == level3_mask_;
      const xkb_mod_mask_t reached = (shift ? shift_mask_ : 0) | (altgr ? level3_mask_ : 0);
      // Levels that need other modifiers (Lock, NumLock, Ctrl...) are not typed this way.
      if (mask != reached) continue;
      const int cost = int{shift} + int{altgr};
      if (cost < best_cost) {
        best_cost = cost;
        best = LayoutKey{place.keycode, shift, altgr};
      }
    }
    if (best_cost == 0) break;
  }
  return best;
}

std::optional<LayoutKey> KeymapIndex::find_character(char32_t ch, std::uint32_t group) const {
  return find_keysym(xkb_utf32_to_keysym(ch), group);
}

std::vector<std::uint8_t> KeymapIndex::keycodes_of_keysym(std::uint32_t keysym, std::uint32_t group,
                                                          bool first_level_only) const {
  std::vector<std::uint8_t> out;
  const std::vector<Place>* places = places_of(keysym);
  if (places == nullptr) return out;
  for (const Place& place : *places) {
    if (first_level_only && place.level != 0) continue;
    if (place.layout != layout_for_key(keymap_, place.keycode, group)) continue;
    if (std::ranges::find(out, place.keycode) == out.end()) out.push_back(place.keycode);
  }
  return out;
}

std::uint8_t KeymapIndex::keycode_of_name(std::string_view name) const {
  const xkb_keycode_t key = xkb_keymap_key_by_name(keymap_, std::string(name).c_str());
  if (key == XKB_KEYCODE_INVALID || key > kMaxXKeycode) return 0;
  return static_cast<std::uint8_t>(key);
}

std::uint8_t KeymapIndex::keycode_for_vk(std::uint16_t vk, std::uint32_t group) const {
  const std::optional<VkKey> entry = vk_key(vk);
  if (!entry) return 0;
  if (!entry->key_name.empty()) return keycode_of_name(entry->key_name);
  for (const std::uint32_t keysym : entry->keysyms) {
    if (keysym == 0) break;
    if (auto first = keycodes_of_keysym(keysym, group, true); !first.empty()) return first.front();
    if (auto any = keycodes_of_keysym(keysym, group, false); !any.empty()) return any.front();
  }
  return 0;
}

std::vector<std::uint8_t> KeymapIndex::keycodes_for_vk(std::uint16_t vk,
                                                       std::uint32_t group) const {
  const std::optional<VkKey> entry = vk_key(vk);
  if (!entry) return {};
  if (!entry->key_name.empty()) {
    const std::uint8_t key = keycode_of_name(entry->key_name);
    return key == 0 ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>{key};
  }
  std::vector<std::uint8_t> out;
  for (const std::uint32_t keysym : entry->keysyms) {
    if (keysym == 0) break;
    for (const std::uint8_t key : keycodes_of_keysym(keysym, group, false)) {
      if (std::ranges::find(out, key) == out.end()) out.push_back(key);
    }
  }
  return out;
}

std::uint32_t KeymapIndex::first_keysym(std::uint8_t keycode) const {
  const xkb_keysym_t* syms = nullptr;
  if (xkb_keymap_key_get_syms_by_level(keymap_, keycode, 0, 0, &syms) < 1) return 0;
  return syms[0];
}

std::vector<std::uint8_t> KeymapIndex::spare_keycodes() const {
  std::vector<std::uint8_t> out;
  const xkb_keycode_t last = std::min(xkb_keymap_max_keycode(keymap_), kMaxXKeycode);
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap_); key <= last; ++key) {
    bool has_symbol = false;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_, key);
    for (xkb_layout_index_t layout = 0; layout < layouts && !has_symbol; ++layout) {
      const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, key, layout);
      for (xkb_level_index_t level = 0; level < levels && !has_symbol; ++level) {
        const xkb_keysym_t* syms = nullptr;
        has_symbol = xkb_keymap_key_get_syms_by_level(keymap_, key, layout, level, &syms) > 0;
      }
    }
    if (!has_symbol) out.push_back(static_cast<std::uint8_t>(key));
  }
  return out;
}

}  // namespace input
