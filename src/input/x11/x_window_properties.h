// Reading the properties that window managers and clients set on X windows.
//
// Thread: the caller's, on a display it owns.
#pragma once

#include <optional>
#include <string>

struct _XDisplay;

namespace input {

// One 32-bit value of the property `name` of type `type` (an Atom) on `window`.
std::optional<unsigned long> x_cardinal_property(_XDisplay* d, unsigned long window,
                                                 const char* name, unsigned long type);

// Whether `window` has the property `name`, with any type and value.
bool x_has_property(_XDisplay* d, unsigned long window, const char* name);

// The window's title: _NET_WM_NAME (UTF-8), else WM_NAME converted to UTF-8; empty when neither.
std::string x_window_title(_XDisplay* d, unsigned long window);

}  // namespace input
