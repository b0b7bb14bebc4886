// The input platform of an X11 session: XTest injection and the key-state reader, each on its
// own connection to $DISPLAY.
#pragma once

#include "input/hid_runtime.h"

namespace input {

InputPlatform x11_input_platform();

}  // namespace input
