#include "input/x11/x_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>

namespace input {

Result<std::unique_ptr<XKeyboard>> XKeyboard::open() {
  // Errors of this connection are recorded, never fatal: an injection request that the server
  // refuses must only fail that injection.
  auto connection = std::make_unique<X11Display>();
  auto opened = connection->display();
  if (!opened) {
    const char* name = std::getenv("DISPLAY");
    return fail(std::string("impossible d'ouvrir l'affichage X ") +
                (name ? name : "(DISPLAY absent)"));
  }
  Display* display = *opened;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    return fail("extension XTEST absente du serveur X");
  }
  xcb_connection_t* conn = XGetXCBConnection(display);
  int xkb_event_base = 0;
  if (!xkb_x11_setup_xkb_extension(
          conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr) ||
      !XkbQueryExtension(display, nullptr, &xkb_event_base, nullptr, &major, &minor)) {
    return fail("extension XKEYBOARD absente du serveur X");
  }
  const std::int32_t device = xkb_x11_get_core_keyboard_device_id(conn);
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
  if (device < 0 || context == nullptr) {
    if (context != nullptr) xkb_context_unref(context);
    return fail("clavier XKB introuvable");
  }
  std::unique_ptr<XKeyboard> keyboard(
      new XKeyboard(std::move(connection), display, context, device, xkb_event_base));
  if (auto loaded = keyboard->load_keymap(); !loaded) return std::unexpected(loaded.error());
  XkbSelectEvents(display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                  XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
  XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask);
  XFlush(display);
  return keyboard;
}

XKeyboard::XKeyboard(std::unique_ptr<X11Display> connection, _XDisplay* display,
                     xkb_context* context, std::int32_t device, int xkb_event_base)
    : connection_(std::move(connection)),
      display_(display),
      context_(context),
      device_(device),
      xkb_event_base_(xkb_event_base) {
  screen_ = {0, 0, DisplayWidth(display_, DefaultScreen(display_)),
             DisplayHeight(display_, DefaultScreen(display_))};
}

XKeyboard::~XKeyboard() {
  keymap_.reset();
  xkb_context_unref(context_);
}

Result<void> XKeyboard::load_keymap() {
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context_, XGetXCBConnection(display_),
                                                      device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap == nullptr) return fail("table de clavier XKB illisible");
  keymap_ = std::make_unique<KeymapIndex>(keymap);
  xkb_keymap_unref(keymap);
  return {};
}

bool XKeyboard::refresh(const std::vector<std::uint8_t>& own_keys, bool read) {
  bool reload = false;
  while (XEventsQueued(display_, read ? QueuedAfterReading : QueuedAlready) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == ConfigureNotify && event.xconfigure.window == DefaultRootWindow(display_)) {
      screen_.width = event.xconfigure.width;
      screen_.height = event.xconfigure.height;
    } else if (event.type == xkb_event_base_) {
      const auto* xkb = reinterpret_cast<const XkbAnyEvent*>(&event);
      if (xkb->xkb_type == XkbNewKeyboardNotify) {
        reload = true;
      } else if (xkb->xkb_type == XkbMapNotify) {
        const auto* map = reinterpret_cast<const XkbMapNotifyEvent*>(&event);
        bool ours = map->num_key_syms > 0;
        for (int i = 0; i < map->num_key_syms && ours; ++i) {
          ours = std::ranges::find(own_keys, map->first_key_sym + i) != own_keys.end();
        }
        if (!ours) reload = true;
      }
    }
  }
  // A keymap that cannot be read keeps the previous one.
  return reload && load_keymap().has_value();
}

XkbSnapshot XKeyboard::snapshot() {
  xcb_connection_t* conn = XGetXCBConnection(display_);
  // The key bitmap is asked first; the XKB state request below waits for its own reply, by
  // which time this one has arrived too: one round trip for both.
  const auto keymap_cookie = xcb_query_keymap(conn);
  XkbSnapshot out;
  if (xkb_state* state = xkb_x11_state_new_from_device(keymap_->keymap(), conn, device_)) {
    out.group = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
    out.caps_lock =
        xkb_state_mod_name_is_active(state, XKB_MOD_NAME_CAPS, XKB_STATE_MODS_LOCKED) > 0;
    xkb_state_unref(state);
  }
  if (xcb_query_keymap_reply_t* keys = xcb_query_keymap_reply(conn, keymap_cookie, nullptr)) {
    std::copy(std::begin(keys->keys), std::end(keys->keys), out.keys_down.begin());
    std::free(keys);
  }
  return out;
}

}  // namespace input
