// The screen capture of an X display: one connection to it (opened on first use: the server may
// come after the program), shared by the monitor list, the shared-memory capturer, the XGetImage
// fallback and the pointer source, with the secure-frame slot and the capture core over them.
// Start-up opens it once and hands it to the commands as a managed state (screen_service.h); the
// capture core tells the captured area, shared with the overlays, what each new frame showed.
//
// Thread: any; see the capture core.
#pragma once

#include <memory>
#include <string>

#include "capture/screen_service.h"
#include "platform/capture_exclusion.h"

namespace capture {

// `exclusion`: the windows its frames leave out. `display_name` empty: $DISPLAY. Nothing is opened
// before the first use.
std::unique_ptr<ScreenCaptureOwner> open_x11_screen(std::shared_ptr<CapturedArea> area,
                                                    CaptureExclusion exclusion,
                                                    std::string display_name = {});

}  // namespace capture
