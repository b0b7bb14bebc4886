// The focus probe of an X11 desktop: the foreground application is the process of
// _NET_ACTIVE_WINDOW (_NET_WM_PID), its focused element is found over AT-SPI (a Collection match
// on the focused state) and mapped to the kinds the verdict knows. X11 has no system caret.
// Applications that expose AT-SPI only while an assistive technology is announced stay unseen;
// the program does not switch the desktop's accessibility on.
//
// Thread: "uia-text-focus" only (AT-SPI is initialised and used on that thread alone).
#pragma once

#include <memory>
#include <optional>

#include "input/text_focus.h"

namespace input {

// How an AT-SPI role counts: entries and text as Edit, documents as Document, panels and fillers
// as Pane, anything else as Other.
FocusControl focus_control_for_atspi_role(int role);

// On the display of $DISPLAY; nothing without one (the answer then stays false).
std::unique_ptr<FocusProbe> open_atspi_focus_probe();

}  // namespace input
