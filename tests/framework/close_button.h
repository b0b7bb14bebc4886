// Test helper: what a window manager sends to a window when the user clicks its close button.
#pragma once

namespace framework {

void click_close_button(unsigned long x_window);

}  // namespace framework
