// Test helper: what the X server of $DISPLAY shows besides the windows of the window manager's
// stack, as another client sees it.
#pragma once

#include <vector>

#include "framework/window.h"

namespace framework {

// The size of the default screen.
Size screen_size();
// The viewable override-redirect windows that overlap the screen: the bubbles and pop-ups a
// browser draws over its pages (an exit bubble of its own full screen is one).
std::vector<Rect> popups_on_screen();

}  // namespace framework
