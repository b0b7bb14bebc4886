// Injection into the X server through XTest, on the worker's own connection: pointer moves to
// the records' pixel targets, buttons 1/2/3, the wheel as buttons 4/5 and 6/7 (one click per 120,
// the remainder kept for the next event, at most kMaxWheelClicks per event and none once the
// injection has taken kInjectionLimitMs), keys by keycode or through the virtual-key table, and
// characters the layout lacks typed on a spare key remapped for them.
//
// Clients read a key's symbol from the keymap when they handle the key event, not when it was
// sent, so a remapped key must keep its symbol until they have: a character keeps its key for
// as long as the keys stay remapped (typing it again remaps nothing), the spare keys are used in
// turn, a key is remapped for another character only 100 ms after its last use, and all are put
// back when the worker has been idle (settle).
//
// A held key repeats at the technician's end, each repeat arriving as another press; the server's
// own repeat would add presses whenever a key up reaches it later than the repeat delay (a loaded
// machine, a slow road). So the server does not repeat the keys of XTest's own keyboard device
// while the injector is open, and repeats them again when it closes; the person's keyboards keep
// their repeat.
//
// Thread: the "hid-injection" worker, which owns it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "input/input_sink.h"
#include "input/x11/x_keyboard.h"
#include "platform/clock.h"
#include "platform/result.h"

namespace input {

class XTestInjector final : public InjectionBackend {
 public:
  // Waits for a spare key's reuse on `clock`, which must outlive the injector.
  static Result<std::unique_ptr<XTestInjector>> open(Clock& clock);
  ~XTestInjector() override;
  static constexpr std::uint64_t kSpareReuseMs = 100;
  static constexpr std::uint64_t kStateReuseMs = 100;
  // A wheel event past 20 notches is no hand on a wheel; each click is a round of X requests.
  static constexpr std::int64_t kMaxWheelClicks = 20;
  static constexpr std::uint64_t kInjectionLimitMs = 250;

  std::size_t send(std::span<const InputRecord> records) override;
  void flush() override;
  void settle() override;
  VirtualScreen virtual_screen() override;
  std::optional<LayoutKey> find_character(char32_t ch) override;
  KeyboardState keyboard_state() override;
  std::uint8_t keycode_for_vk(std::uint16_t vk) override;
  std::uint8_t level3_keycode() override;

 private:
  XTestInjector(std::unique_ptr<XKeyboard> keyboard, Clock& clock);
  void stop_server_repeat();
  void refresh(bool read = true);
  bool send_mouse(const MouseInput& in);
  bool send_key(const KeyInput& in);
  bool send_unicode(const KeyInput& in);
  void wheel(std::int32_t& rest, std::int32_t delta, unsigned positive, unsigned negative);
  // The spare key that types `ch`, remapped for it when needed; 0 when there is none.
  std::uint8_t spare_key_for(char32_t ch);
  // The keyboard's state: read from the server at most every 100 ms, and kept up to date in
  // between with the keys this injector presses and releases (a lock or group key it presses
  // makes the next read a fresh one). A burst of typed characters costs one round trip.
  const XkbSnapshot& fresh_snapshot();
  void note_key_sent(std::uint8_t key, bool press);

  std::unique_ptr<XKeyboard> keyboard_;
  Clock& clock_;
  std::optional<XkbSnapshot> snapshot_;
  std::uint64_t snapshot_ms_ = 0;
  std::uint64_t injection_deadline_ms_ = 0;  // of the records being sent
  std::int32_t wheel_rest_ = 0;
  std::int32_t hwheel_rest_ = 0;
  std::optional<std::uint16_t> high_surrogate_;
  std::uint8_t unicode_key_down_ = 0;
  std::vector<std::uint8_t> spare_keys_;
  std::size_t next_spare_ = 0;
  struct Remapped {
    std::uint8_t key = 0;
    std::uint64_t last_use_ms = 0;
  };
  std::map<char32_t, Remapped> remapped_;
  std::int32_t xtest_keyboard_ = -1;  // XTest's keyboard device, when the server has one
  bool restore_repeat_ = false;
};

}  // namespace input
