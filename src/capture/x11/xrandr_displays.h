// The monitor list from XRandR (RandR 1.5 monitors of every X screen), through the capture's X
// connection.
//
// Thread: any (takes the connection's lock).
#pragma once

#include <vector>

#include "capture/display_list.h"
#include "platform/x11_display.h"

struct _XDisplay;

namespace capture {

class XRandrDisplays final : public DisplayEnumerator {
 public:
  explicit XRandrDisplays(X11Display& x) : x_(x) {}
  Result<MonitorList> monitors() override;

 private:
  X11Display& x_;
};

// Under the connection's lock, with the display open.
bool has_randr_monitors(_XDisplay* d);
// Every screen's monitors (none without RandR 1.5) and the default screen's root.
MonitorList list_monitors(_XDisplay* d);
// The rectangles of one screen's monitors as RandR lists them, to notice a change.
std::vector<Rect> monitor_layout(_XDisplay* d, int screen);

}  // namespace capture
