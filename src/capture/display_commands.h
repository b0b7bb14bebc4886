// The display commands: the list of displays, the choice of the one to capture and one display's
// record. Every call lists afresh; nothing is kept here.
//
// Thread: the asynchronous runtime's workers (the capture's X connection may be opened by the
// call, or be held by a frame being captured). The capture is the managed ScreenService.
#pragma once

#include "framework/invocation.h"

namespace capture {

void list_displays(framework::Invocation inv);
// {displayId} → that display's record, after the capture was prepared for it (its failure is
// not reported: the frame commands report it later).
void select_display(framework::Invocation inv);
void get_display_info(framework::Invocation inv);

}  // namespace capture
