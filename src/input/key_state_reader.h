// Whether a key or a mouse button is down now, by its virtual-key code.
//
// Thread: any caller; an implementation serialises its own use of the window system.
#pragma once

#include <cstdint>

namespace input {

class KeyStateReader {
 public:
  virtual ~KeyStateReader() = default;
  virtual bool is_key_down(std::uint16_t vk) = 0;
};

}  // namespace input
