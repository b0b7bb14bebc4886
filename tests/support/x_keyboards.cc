#include "support/x_keyboards.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

std::map<std::string, bool> keyboards_repeating() {
  std::map<std::string, bool> repeating;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return repeating;
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    if (devices[i].use != XISlaveKeyboard) continue;
    XkbDescPtr desc = XkbAllocKeyboard();
    desc->device_spec = static_cast<unsigned short>(devices[i].deviceid);
    if (XkbGetControls(d, XkbControlsEnabledMask, desc) == Success) {
      repeating[devices[i].name] = (desc->ctrls->enabled_ctrls & XkbRepeatKeysMask) != 0;
    }
    XkbFreeKeyboard(desc, 0, True);
  }
  if (devices != nullptr) XIFreeDeviceInfo(devices);
  XCloseDisplay(d);
  return repeating;
}
