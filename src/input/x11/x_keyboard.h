// One X connection for input, with the server's keyboard as XKB describes it: the keymap
// (reloaded when the layout changes), the current group, Caps Lock, the keys down, and the size
// of the default screen's root. XTestInjector and XKeyState each own one; the connection's X
// errors are recorded, never fatal.
//
// Thread: one thread at a time (the owner's), so the connection's lock is not taken.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "input/input_record.h"
#include "input/keymap_index.h"
#include "platform/result.h"
#include "platform/x11_display.h"

struct _XDisplay;
struct xkb_context;

namespace input {

struct XkbSnapshot {
  std::uint32_t group = 0;
  bool caps_lock = false;
  std::array<std::uint8_t, 32> keys_down{};  // one bit per keycode

  bool key_down(std::uint8_t keycode) const {
    return (keys_down[keycode / 8] >> (keycode % 8)) & 1;
  }
};

class XKeyboard {
 public:
  // Opens $DISPLAY; fails when there is no display or it lacks XTest or XKB.
  static Result<std::unique_ptr<XKeyboard>> open();
  ~XKeyboard();
  XKeyboard(const XKeyboard&) = delete;
  XKeyboard& operator=(const XKeyboard&) = delete;

  _XDisplay* display() const { return display_; }

  // Handles the events that have arrived, without waiting: a layout change reloads the keymap, a
  // resized root updates the screen. Changes to the keys in `own_keys` (the program's remapped
  // spare keys) are its own and reload nothing. With `read` false only the events already read
  // from the connection are handled (no system call). Returns whether the keymap was reloaded.
  bool refresh(const std::vector<std::uint8_t>& own_keys = {}, bool read = true);
  const KeymapIndex& keymap() const { return *keymap_; }
  VirtualScreen screen() const { return screen_; }

  // The group, Caps Lock and the keys down now, in one round trip.
  XkbSnapshot snapshot();

 private:
  XKeyboard(std::unique_ptr<X11Display> connection, _XDisplay* display, xkb_context* context,
            std::int32_t device, int xkb_event_base);
  Result<void> load_keymap();

  std::unique_ptr<X11Display> connection_;
  _XDisplay* display_;  // the connection's, open
  xkb_context* context_;
  std::int32_t device_;
  int xkb_event_base_;
  std::unique_ptr<KeymapIndex> keymap_;
  VirtualScreen screen_;
};

}  // namespace input
