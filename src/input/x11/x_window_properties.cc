#include "input/x11/x_window_properties.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/utf8.h"

namespace input {

bool x_has_property(Display* d, Window window, const char* name) {
  const Atom property = XInternAtom(d, name, True);
  if (property == None) return false;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(d, window, property, 0, 0, False, AnyPropertyType, &actual,
                                        &format, &count, &after, &data) == Success &&
                     actual != None;
  if (data != nullptr) XFree(data);
  return found;
}

std::optional<unsigned long> x_cardinal_property(Display* d, Window window, const char* name,
                                                 Atom type) {
  const Atom property = XInternAtom(d, name, True);
  if (property == None) return std::nullopt;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, property, 0, 1, False, type, &actual, &format, &count, &after,
                         &data) != Success) {
    return std::nullopt;
  }
  std::optional<unsigned long> value;
  if (actual == type && format == 32 && count == 1 && data != nullptr) {
    value = reinterpret_cast<unsigned long*>(data)[0];
  }
  if (data != nullptr) XFree(data);
  return value;
}

std::string x_window_title(Display* d, Window window) {
  const Atom net_name = XInternAtom(d, "_NET_WM_NAME", True);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", True);
  if (net_name != None && utf8 != None) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, window, net_name, 0, 4096, False, utf8, &actual, &format, &count,
                           &after, &data) == Success &&
        actual == utf8 && format == 8 && data != nullptr) {
      title.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    if (!title.empty()) return to_valid_utf8(title);
  }
  XTextProperty text{};
  if (XGetWMName(d, window, &text) == 0 || text.value == nullptr) return {};
  std::string title;
  char** list = nullptr;
  int n = 0;
  if (Xutf8TextPropertyToTextList(d, &text, &list, &n) >= Success && list != nullptr) {
    if (n > 0 && list[0] != nullptr) title = list[0];
    XFreeStringList(list);
  }
  XFree(text.value);
  return to_valid_utf8(title);
}

}  // namespace input
