// Whether a key or button is down now on the X server: the virtual key's keys from the keymap
// against the server's key bitmap, mouse buttons from the pointer's state.
//
// Thread: any; calls are serialised on its own connection.
#pragma once

#include <memory>
#include <mutex>

#include "input/key_state_reader.h"
#include "input/x11/x_keyboard.h"
#include "platform/result.h"

namespace input {

class XKeyState final : public KeyStateReader {
 public:
  static Result<std::unique_ptr<XKeyState>> open();
  bool is_key_down(std::uint16_t vk) override;

 private:
  explicit XKeyState(std::unique_ptr<XKeyboard> keyboard) : keyboard_(std::move(keyboard)) {}

  std::mutex mu_;
  std::unique_ptr<XKeyboard> keyboard_;
};

}  // namespace input
