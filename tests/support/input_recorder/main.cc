// tlp-input-recorder: a plain X client that records the input it receives, for the injection
// tests. It maps a window over the whole default screen, gives it the keyboard focus (with
// --grab it grabs the keyboard and the pointer instead, so that other windows cannot take them),
// and prints one JSON line per event on standard output:
//   {"event":"ready"}
//   {"event":"motion","x":X,"y":Y}                          root coordinates
//   {"event":"button","press":true,"button":B,"x":X,"y":Y}
//   {"event":"key","press":true,"keycode":K,"keysym":S,"text":"é","state":M}
// Keys are translated the way the toolkits do (GTK, Qt, Chromium): the keymap is read with
// xkbcommon and read again whenever XKB reports a change, and each key is looked up with the
// modifiers and group of its event; "text" is the keysym's character, empty for keys that type
// none.
// It ends on SIGTERM or when standard input closes.
#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace {

void emit(const nlohmann::json& line) {
  std::fputs((line.dump() + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string text_of(KeySym keysym) {
  char buffer[16] = {};
  const int n = xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(keysym), buffer, sizeof buffer);
  return n > 1 ? std::string(buffer) : std::string();
}

// The core keyboard's keymap, read again after each change.
struct Keymap {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = nullptr;
  int event_base = 0;

  void load(Display* display) {
    xcb_connection_t* conn = XGetXCBConnection(display);
    xkb_keymap* fresh = xkb_x11_keymap_new_from_device(
        context, conn, xkb_x11_get_core_keyboard_device_id(conn), XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (fresh == nullptr) return;
    if (keymap != nullptr) xkb_keymap_unref(keymap);
    keymap = fresh;
  }

  KeySym lookup(const XKeyEvent& key) const {
    xkb_state* state = xkb_state_new(keymap);
    xkb_state_update_mask(state, key.state & 0xff, 0, 0, 0, 0, (key.state >> 13) & 3);
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, key.keycode);
    xkb_state_unref(state);
    return sym;
  }
};

Keymap g_keymap;

void record(Display* display, XEvent& event) {
  if (event.type == g_keymap.event_base) {
    const int type = reinterpret_cast<const XkbAnyEvent*>(&event)->xkb_type;
    if (type == XkbMapNotify || type == XkbNewKeyboardNotify) g_keymap.load(display);
    return;
  }
  switch (event.type) {
    case MotionNotify:
      emit({{"event", "motion"}, {"x", event.xmotion.x_root}, {"y", event.xmotion.y_root}});
      break;
    case ButtonPress:
    case ButtonRelease:
      emit({{"event", "button"},
            {"press", event.type == ButtonPress},
            {"button", event.xbutton.button},
            {"x", event.xbutton.x_root},
            {"y", event.xbutton.y_root}});
      break;
    case KeyPress:
    case KeyRelease: {
      const KeySym keysym = g_keymap.lookup(event.xkey);
      emit({{"event", "key"},
            {"press", event.type == KeyPress},
            {"keycode", event.xkey.keycode},
            {"keysym", keysym},
            {"text", text_of(keysym)},
            {"state", event.xkey.state}});
      break;
    }
    default:
      break;
  }
  (void)display;
}

}  // namespace

int main(int argc, char** argv) {
  const bool grab = argc > 1 && std::strcmp(argv[1], "--grab") == 0;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("tlp-input-recorder: no X display\n", stderr);
    return 1;
  }
  int major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, nullptr, &g_keymap.event_base, nullptr, &major, &minor) ||
      !xkb_x11_setup_xkb_extension(XGetXCBConnection(display), 1, 0,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                                   nullptr)) {
    std::fputs("tlp-input-recorder: no XKB\n", stderr);
    return 1;
  }
  XkbSelectEvents(display, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                  XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
  g_keymap.load(display);
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                          PointerMotionMask | StructureNotifyMask;
  const ::Window window =
      XCreateWindow(display, RootWindow(display, screen), 0, 0, DisplayWidth(display, screen),
                    DisplayHeight(display, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWOverrideRedirect | CWEventMask, &attributes);
  // Named like an application's window, for the diagnostics that describe it; it answers
  // _NET_WM_PING as a responsive client does.
  XClassHint hint{const_cast<char*>("tlp-input-recorder"), const_cast<char*>("TlpInputRecorder")};
  XSetClassHint(display, window, &hint);
  const std::string title = "Enregistreur d'entrées ✓";
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  const long pid = getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  XSetWMProtocols(display, window, &ping, 1);
  XMapRaised(display, window);
  for (XEvent event;;) {
    XNextEvent(display, &event);
    if (event.type == MapNotify) break;
  }
  if (grab) {
    const unsigned pointer_events = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    XGrabPointer(display, window, False, pointer_events, GrabModeAsync, GrabModeAsync, None, None,
                 CurrentTime);
    XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  } else {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
  }
  XSync(display, False);
  emit({{"event", "ready"}});

  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == ping) {
        event.xclient.window = RootWindow(display, screen);
        XSendEvent(display, event.xclient.window, False,
                   SubstructureNotifyMask | SubstructureRedirectMask, &event);
        XFlush(display);
        continue;
      }
      record(display, event);
    }
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char byte;
      if (read(STDIN_FILENO, &byte, 1) <= 0) break;
    }
  }
  XCloseDisplay(display);
  return 0;
}
