// An injection backend in memory: it keeps every send, accepts all records or only as many as
// told, types with a fake keymap and reports the keyboard state it is given.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "input/input_sink.h"
#include "input/testing/fake_keymaps.h"

namespace input {

class FakeInjectionBackend final : public InjectionBackend {
 public:
  explicit FakeInjectionBackend(FakeKeymap keymap = FakeKeymap::us())
      : keymap_(std::move(keymap)) {}

  // Every call's records, in order.
  std::vector<std::vector<InputRecord>> sends;
  // Records accepted per send; all when empty.
  std::optional<std::size_t> accept;
  // Runs inside each send (to move a fake clock, say).
  std::function<void()> on_send;
  int flushes = 0;
  int settles = 0;
  VirtualScreen screen{0, 0, 1920, 1080};
  KeyboardState state;

  std::size_t send(std::span<const InputRecord> records) override {
    sends.emplace_back(records.begin(), records.end());
    if (on_send) on_send();
    return accept ? std::min(*accept, records.size()) : records.size();
  }
  void flush() override { ++flushes; }
  void settle() override { ++settles; }
  VirtualScreen virtual_screen() override { return screen; }
  std::optional<LayoutKey> find_character(char32_t ch) override {
    const auto it = keymap_.characters.find(ch);
    if (it == keymap_.characters.end()) return std::nullopt;
    return it->second;
  }
  KeyboardState keyboard_state() override { return state; }
  std::uint8_t keycode_for_vk(std::uint16_t vk) override {
    const auto it = keymap_.virtual_keys.find(vk);
    return it == keymap_.virtual_keys.end() ? 0 : it->second;
  }
  std::uint8_t level3_keycode() override { return keymap_.level3; }

 private:
  FakeKeymap keymap_;
};

}  // namespace input
