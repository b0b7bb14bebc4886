// The display commands: the list of displays, the choice of the one to capture and one display's
// record. Every call lists afresh; nothing is kept here.
//
// Thread: the main thread (synchronous commands). Each command has a second form over a given
// capture, for tests.
#pragma once

#include "capture/screen_capture.h"
#include "framework/invocation.h"

namespace capture {

void list_displays(framework::Invocation inv);
void list_displays(framework::Invocation& inv, ScreenCapture& capture);
// {displayId} → that display's record, after the capture was prepared for it (its failure is
// not reported: the frame commands report it later).
void select_display(framework::Invocation inv);
void select_display(framework::Invocation& inv, ScreenCapture& capture);
void get_display_info(framework::Invocation inv);
void get_display_info(framework::Invocation& inv, ScreenCapture& capture);

}  // namespace capture
