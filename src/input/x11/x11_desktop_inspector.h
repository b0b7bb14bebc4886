// The desktop as the input diagnostics see it on X11, on a connection of its own to $DISPLAY
// (opened on first use, opened again after a failure):
// - the window at a point is the client window there: down from the root to the first window
//   with WM_STATE, or the top-level window when no window manager marks its clients;
// - class from WM_CLASS, title from _NET_WM_NAME else WM_NAME, process from _NET_WM_PID and
//   /proc/PID/exe, integrity from that process's effective uid;
// - foreground = _NET_ACTIVE_WINDOW; cursor from XQueryPointer;
// - a window hangs when it takes _NET_WM_PING and does not answer within 250 ms.
//
// Thread: any; calls are serialised on the connection.
#pragma once

#include <memory>

#include "input/desktop_inspector.h"

namespace input {

std::unique_ptr<DesktopInspector> make_x11_desktop_inspector();

}  // namespace input
