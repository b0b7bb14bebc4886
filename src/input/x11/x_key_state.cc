#include "input/x11/x_key_state.h"

#include <X11/Xlib.h>

#include "input/vk_keys.h"

namespace input {

Result<std::unique_ptr<XKeyState>> XKeyState::open() {
  auto keyboard = XKeyboard::open();
  if (!keyboard) return std::unexpected(keyboard.error());
  return std::unique_ptr<XKeyState>(new XKeyState(std::move(*keyboard)));
}

bool XKeyState::is_key_down(std::uint16_t vk) {
  std::lock_guard lock(mu_);
  Display* d = keyboard_->display();
  if (const std::optional<unsigned> button = vk_pointer_button(vk)) {
    // The core pointer state has no bits for the side buttons.
    if (*button > 5) return false;
    ::Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &root_x, &root_y, &x, &y, &mask)) {
      return false;
    }
    return (mask & (Button1Mask << (*button - 1))) != 0;
  }
  keyboard_->refresh();
  const XkbSnapshot now = keyboard_->snapshot();
  for (const std::uint8_t key : keyboard_->keymap().keycodes_for_vk(vk, now.group)) {
    if (now.key_down(key)) return true;
  }
  return false;
}

}  // namespace input
