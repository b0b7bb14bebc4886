// The desktop-state probes the pages poll during a session: whether a fresh secure-desktop frame
// is held, whether the input desktop is a secure one, whether the session is locked, and where
// the pointer is.
//
// Thread: the main thread (synchronous commands). The secure-frame and pointer probes read the
// managed ScreenService.
#pragma once

#include "framework/invocation.h"

namespace capture {

void is_secure_desktop_active(framework::Invocation inv);
// True while the session is locked or not the active one of its seat, and when that cannot be
// told.
void is_input_desktop_secure(framework::Invocation inv);
void is_session_locked(framework::Invocation inv);
// [x, y] in the root coordinates of the screen the pointer is on; "GetCursorPos failed" when the
// window system cannot tell.
void get_mouse_position(framework::Invocation inv);

}  // namespace capture
