// Reading the properties of the browser's X windows, for the window control and the hold.
//
// Thread: the caller's, on a connection it owns.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace framework {

// The most items a request may ask for (in 32-bit units): the whole property.
inline constexpr long kWholeProperty = 0x1FFFFFFF;

// A property of 32-bit items (returned by Xlib as longs), its first `max_items` (whole by
// default); empty when the window has none of that type.
std::vector<long> long_property(Display* d, ::Window w, Atom property, Atom type,
                                long max_items = kWholeProperty);

// A property of 8-bit items (a title), up to 16 KiB; empty when the window has none of that type.
std::string text_property(Display* d, ::Window w, Atom property, Atom type);

}  // namespace framework
