// The keyboard devices of the X server on $DISPLAY, as XInput 2 lists them.
#pragma once

#include <map>
#include <string>

// Whether the server repeats held keys, for each slave keyboard device by name; empty when the
// display cannot be opened.
std::map<std::string, bool> keyboards_repeating();
