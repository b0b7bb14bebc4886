#include "framework/chromium/x11_window_control.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <array>
#include <vector>

#include "framework/chromium/x11_properties.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/x11_display.h"
#include "platform/x11_errors.h"

namespace framework {
namespace {

constexpr long kNetWmStateRemove = 0;
constexpr long kNetWmStateAdd = 1;
constexpr long kFromPager = 2;  // the source of a request: a pager, which window managers obey
constexpr long kAllDesktops = 0xFFFFFFFFL;
// A request not seen carried out is made again after 250 ms, then after twice as long each time
// up to 2 s, ten times in all (about 15 s).
constexpr std::uint64_t kFirstAgainMs = 250;
constexpr std::uint64_t kLongestAgainMs = 2000;
constexpr int kMostAsks = 10;
constexpr std::string_view kLog = "tessaline_pro::framework";

// A 32-bit item as Xlib hands it back, in a long that may carry the sign of bit 31.
long item32(long v) {
  return v & 0xFFFFFFFFL;
}

}  // namespace

Result<std::unique_ptr<X11WindowControl>> X11WindowControl::open() {
  // A browser window can vanish between two of our requests: the connection records its errors
  // and nobody asks for them.
  auto connection = std::make_unique<X11Display>();
  auto opened = connection->display();
  if (!opened) return fail("impossible d'ouvrir l'affichage X");
  return std::unique_ptr<X11WindowControl>(new X11WindowControl(std::move(connection), *opened));
}

X11WindowControl::X11WindowControl(std::unique_ptr<X11Display> connection, _XDisplay* display)
    : connection_(std::move(connection)), display_(display) {
  // The window manager names the active window on the root: its changes are followed.
  XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
  note_active();
}

X11WindowControl::~X11WindowControl() = default;

int X11WindowControl::fd() const {
  // A closed connection stays readable: the loop would wake for it without end.
  return x_server_gone(display_) ? -1 : ConnectionNumber(display_);
}

bool X11WindowControl::server_gone() {
  XSync(display_, False);
  return x_server_gone(display_);
}

unsigned long X11WindowControl::atom(const char* name) {
  return XInternAtom(display_, name, False);
}

std::optional<XWindowId> X11WindowControl::find_window(int pid, const std::string& marker) {
  const Atom pid_atom = atom("_NET_WM_PID");
  const Atom name_atom = atom("_NET_WM_NAME");
  const Atom utf8 = atom("UTF8_STRING");
  // Client windows sit on the root, or one level down inside a window manager's frame.
  std::vector<::Window> pending{DefaultRootWindow(display_)};
  for (int depth = 0; depth < 3 && !pending.empty(); ++depth) {
    std::vector<::Window> next;
    for (::Window parent : pending) {
      ::Window root = 0, up = 0, *children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display_, parent, &root, &up, &children, &count)) continue;
      for (unsigned int i = 0; i < count; ++i) {
        const ::Window w = children[i];
        const auto pids = long_property(display_, w, pid_atom, XA_CARDINAL, 1);
        if (!pids.empty() && pids[0] == pid) {
          std::string title = text_property(display_, w, name_atom, utf8);
          if (title.empty()) title = text_property(display_, w, XA_WM_NAME, XA_STRING);
          if (title.find(marker) != std::string::npos) {
            XFree(children);
            return w;
          }
        }
        next.push_back(w);
      }
      if (children != nullptr) XFree(children);
    }
    pending = std::move(next);
  }
  return std::nullopt;
}

void X11WindowControl::take_out_of_hold(XWindowId w) {
  if (holder_ == 0) return;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display_, w, &root, &parent, &children, &count)) return;
  if (children != nullptr) XFree(children);
  if (parent != holder_) return;
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(display_, w, &attrs)) return;
  // Unmapped first: a window moved while mapped is mapped again on the root, which shows it.
  XUnmapWindow(display_, w);
  XReparentWindow(display_, w, root, attrs.x, attrs.y);
}

void X11WindowControl::tell_place(XWindowId w) {
  const auto placed = settled_placement(w);
  if (!placed) return;
  // As a window manager tells a window it moved: a sent notice, in root coordinates.
  XEvent e{};
  e.xconfigure.type = ConfigureNotify;
  e.xconfigure.event = w;
  e.xconfigure.window = w;
  e.xconfigure.x = placed->client.left;
  e.xconfigure.y = placed->client.top;
  e.xconfigure.width = placed->client.right - placed->client.left;
  e.xconfigure.height = placed->client.bottom - placed->client.top;
  e.xconfigure.above = None;
  e.xconfigure.override_redirect = False;
  XSendEvent(display_, w, False, StructureNotifyMask, &e);
}

Result<void> X11WindowControl::map(XWindowId w) {
  take_out_of_hold(w);
  want(w, Wanted::shown);
  return {};
}

Result<void> X11WindowControl::iconify(XWindowId w) {
  // A window not shown has nothing to minimise: one the manager has, or one just shown that it
  // may not have yet.
  if (!managed(w) && !pending_.contains(w)) return {};
  // Without a window manager nothing minimises a window.
  if (!manager_running()) return {};
  want(w, Wanted::minimised);
  return {};
}

void X11WindowControl::want(XWindowId w, Wanted wanted) {
  // Its notices (WM_STATE, _NET_WM_STATE, _NET_WM_DESKTOP) tell when it stands as asked.
  XSelectInput(display_, w, PropertyChangeMask);
  Pending& p = pending_[w] = Pending{wanted};
  ask(w, p);
}

void X11WindowControl::ask(XWindowId w, Pending& p) {
  p.asked += 1;
  p.again_at = uptime_ms() + std::min(kLongestAgainMs, kFirstAgainMs << (p.asked - 1));
  if (p.wanted == Wanted::minimised) {
    XIconifyWindow(display_, w, DefaultScreen(display_));
    XFlush(display_);
    return;
  }
  // A window manager refuses to bring back a window of a desktop the person has left, as one
  // taking the focus from elsewhere (openbox marks it as asking for attention instead): it comes
  // to the person's desktop first. The manager carries out the requests in their order.
  to_current_desktop(w);
  (void)keep_inside_work_area(w);
  const bool minimised = is_minimized(w).value_or(false);
  // A window manager that animates the minimising moves the window on the way and leaves the
  // browser with the last place of the animation, which it gives the window back when it sees it
  // restored: it learns the window's own place first.
  if (minimised) tell_place(w);
  // Mapping a minimised window asks for its return (ICCCM); the activation as a pager does is the
  // EWMH's way, which managers with a stricter focus rule obey.
  XMapRaised(display_, w);
  if (minimised) send_active(w);
  XFlush(display_);
}

bool X11WindowControl::stands_as_wanted(XWindowId w, Wanted wanted) {
  if (wanted == Wanted::minimised) return is_minimized(w).value_or(false);
  if (!is_shown(w) || !on_current_desktop(w)) return false;
  // Shown: inside its work area once the manager has placed it (not while it animates it); a
  // full-screen window covers its monitor, panels included.
  const auto states = long_property(display_, w, atom("_NET_WM_STATE"), XA_ATOM);
  if (std::ranges::find(states, static_cast<long>(atom("_NET_WM_STATE_FULLSCREEN"))) !=
      states.end()) {
    return true;
  }
  const auto placed = settled_placement(w);
  if (!placed) return false;
  const auto area = work_area(w);
  if (!area) return true;
  const auto fitted = fit_rect_into(placed->frame, *area);
  if (!fitted || *fitted == placed->frame) return true;
  (void)keep_inside_work_area(w);
  return false;
}

void X11WindowControl::check_pending(bool notified) {
  const std::uint64_t now = uptime_ms();
  for (auto it = pending_.begin(); it != pending_.end();) {
    const XWindowId w = it->first;
    Pending& p = it->second;
    if (!notified && now < p.again_at) {
      ++it;
      continue;
    }
    if (stands_as_wanted(w, p.wanted)) {
      it = pending_.erase(it);
      continue;
    }
    if (now < p.again_at) {
      ++it;
      continue;
    }
    if (p.asked >= kMostAsks) {
      hostlog::warn(
          kLog, "fenêtre X 0x{:x} toujours pas {} après {} demandes au gestionnaire de fenêtres", w,
          p.wanted == Wanted::shown ? "montrée" : "réduite", p.asked);
      it = pending_.erase(it);
      continue;
    }
    ask(w, p);
    ++it;
  }
}

std::optional<std::uint64_t> X11WindowControl::next_request_in_ms() const {
  if (pending_.empty()) return std::nullopt;
  const std::uint64_t now = uptime_ms();
  std::uint64_t soonest = UINT64_MAX;
  for (const auto& [w, p] : pending_) soonest = std::min(soonest, p.again_at);
  return soonest > now ? soonest - now : 0;
}

std::optional<long> X11WindowControl::current_desktop() {
  const auto current = long_property(display_, DefaultRootWindow(display_),
                                     atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL, 1);
  if (current.empty()) return std::nullopt;
  return item32(current[0]);
}

bool X11WindowControl::on_current_desktop(XWindowId w) {
  const auto current = current_desktop();
  if (!current) return true;
  const auto on = long_property(display_, w, atom("_NET_WM_DESKTOP"), XA_CARDINAL, 1);
  return on.empty() || item32(on[0]) == *current || item32(on[0]) == kAllDesktops;
}

bool X11WindowControl::managed(XWindowId w) {
  return !long_property(display_, w, atom("WM_STATE"), atom("WM_STATE"), 1).empty();
}

bool X11WindowControl::manager_running() {
  return !long_property(display_, DefaultRootWindow(display_), atom("_NET_SUPPORTING_WM_CHECK"),
                        XA_WINDOW, 1)
              .empty();
}

void X11WindowControl::to_current_desktop(XWindowId w) {
  if (on_current_desktop(w)) return;
  const long desktop = *current_desktop();
  if (!managed(w)) {
    // Read by the manager when it maps the window.
    XChangeProperty(display_, w, atom("_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&desktop), 1);
    return;
  }
  ask_manager(w, "_NET_WM_DESKTOP", {desktop, kFromPager, 0, 0, 0});
}

void X11WindowControl::send_active(XWindowId w) {
  ask_manager(w, "_NET_ACTIVE_WINDOW", {kFromPager, CurrentTime, 0, 0, 0});
}

Result<void> X11WindowControl::withdraw(XWindowId w) {
  // A window hidden is no longer to be shown or minimised.
  pending_.erase(w);
  take_out_of_hold(w);
  // The manager drops it with the window: kept for the window's next showing.
  if (auto extents = long_property(display_, w, atom("_NET_FRAME_EXTENTS"), XA_CARDINAL);
      extents.size() == 4) {
    frame_extents_[w] = std::move(extents);
  }
  if (!XWithdrawWindow(display_, w, DefaultScreen(display_))) {
    return fail("XWithdrawWindow a échoué");
  }
  XFlush(display_);
  return {};
}

void X11WindowControl::ask_manager(XWindowId w, const char* type, std::array<long, 5> data) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = atom(type);
  e.xclient.format = 32;
  for (std::size_t i = 0; i < data.size(); ++i) e.xclient.data.l[i] = data[i];
  XSendEvent(display_, DefaultRootWindow(display_), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

void X11WindowControl::send_state(XWindowId w, long action, const char* state) {
  ask_manager(w, "_NET_WM_STATE", {action, static_cast<long>(atom(state)), 0, kFromPager, 0});
}

Result<void> X11WindowControl::activate(XWindowId w) {
  // A window of another desktop would be refused the focus.
  to_current_desktop(w);
  send_active(w);
  XRaiseWindow(display_, w);
  XWindowAttributes attrs{};
  // Without a window manager nobody acts on the message: give the focus directly.
  if (XGetWindowAttributes(display_, w, &attrs) && attrs.map_state == IsViewable) {
    XSetInputFocus(display_, w, RevertToParent, CurrentTime);
  }
  XFlush(display_);
  return {};
}

void X11WindowControl::set_state(XWindowId w, const char* state, bool on) {
  const Atom property = atom("_NET_WM_STATE");
  const Atom state_atom = atom(state);
  std::vector<long> states = long_property(display_, w, property, XA_ATOM);
  std::erase(states, static_cast<long>(state_atom));
  if (on) states.push_back(static_cast<long>(state_atom));
  XChangeProperty(display_, w, property, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states.data()),
                  static_cast<int>(states.size()));
  send_state(w, on ? kNetWmStateAdd : kNetWmStateRemove, state);
  XFlush(display_);
}

Result<void> X11WindowControl::set_above(XWindowId w, bool above) {
  set_state(w, "_NET_WM_STATE_ABOVE", above);
  return {};
}

bool X11WindowControl::manager_does_fullscreen() {
  // A running EWMH manager names a window of its own on the root, which names itself back; a
  // manager that has gone leaves a stale name, whose window no longer answers.
  const ::Window root = DefaultRootWindow(display_);
  const Atom check = atom("_NET_SUPPORTING_WM_CHECK");
  const auto named = long_property(display_, root, check, XA_WINDOW);
  if (named.empty()) return false;
  const auto back = long_property(display_, static_cast<::Window>(named[0]), check, XA_WINDOW);
  if (back.empty() || back[0] != named[0]) return false;
  const auto supported = long_property(display_, root, atom("_NET_SUPPORTED"), XA_ATOM);
  return std::ranges::find(supported, static_cast<long>(atom("_NET_WM_STATE_FULLSCREEN"))) !=
         supported.end();
}

Result<void> X11WindowControl::set_fullscreen(XWindowId w, bool on) {
  if (manager_does_fullscreen()) {
    set_state(w, "_NET_WM_STATE_FULLSCREEN", on);
    return {};
  }
  if (!on) {
    const auto kept = before_fullscreen_.find(w);
    if (kept == before_fullscreen_.end()) return {};
    const Rect r = kept->second;
    before_fullscreen_.erase(kept);
    XMoveResizeWindow(display_, w, r.left, r.top, static_cast<unsigned>(r.right - r.left),
                      static_cast<unsigned>(r.bottom - r.top));
    XFlush(display_);
    return {};
  }
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(display_, w, &attrs)) return fail("XGetWindowAttributes a échoué");
  // Asked again while it covers the monitor, it keeps the place it had before the first time.
  if (!before_fullscreen_.contains(w)) {
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    before_fullscreen_[w] = Rect{x, y, x + attrs.width, y + attrs.height};
  }
  const Rect m = monitor_of(w);
  XMoveResizeWindow(display_, w, m.left, m.top, static_cast<unsigned>(m.right - m.left),
                    static_cast<unsigned>(m.bottom - m.top));
  XRaiseWindow(display_, w);
  XFlush(display_);
  return {};
}

Result<bool> X11WindowControl::is_minimized(XWindowId w) {
  const auto wm_state = long_property(display_, w, atom("WM_STATE"), atom("WM_STATE"));
  if (!wm_state.empty() && wm_state[0] == IconicState) return true;
  const auto states = long_property(display_, w, atom("_NET_WM_STATE"), XA_ATOM);
  return std::find(states.begin(), states.end(), static_cast<long>(atom("_NET_WM_STATE_HIDDEN"))) !=
         states.end();
}

Result<bool> X11WindowControl::is_active(XWindowId w) {
  const auto active =
      long_property(display_, DefaultRootWindow(display_), atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
  if (active.empty()) return fail("le gestionnaire de fenêtres ne nomme aucune fenêtre active");
  return static_cast<XWindowId>(active[0]) == w;
}

XWindowId X11WindowControl::active_window() {
  const auto active =
      long_property(display_, DefaultRootWindow(display_), atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
  return active.empty() ? 0 : static_cast<XWindowId>(active[0]);
}

void X11WindowControl::note_active() {
  // None (between two windows, or once one is withdrawn) changes nothing here.
  const XWindowId now = active_window();
  if (now == 0) return;
  // Asked again at each change: the person's window may have been active in between, unseen, as
  // the property is read when the notice is handled.
  if (is_stray(now)) {
    activate_person();
  } else {
    person_ = now;
  }
}

bool X11WindowControl::is_stray(XWindowId w) {
  if (!stray_) return false;
  const auto pid = long_property(display_, w, atom("_NET_WM_PID"), XA_CARDINAL);
  return !pid.empty() && pid[0] == guarded_pid_ && stray_(w);
}

bool X11WindowControl::is_shown(XWindowId w) {
  XWindowAttributes attrs{};
  return XGetWindowAttributes(display_, w, &attrs) && attrs.map_state == IsViewable &&
         !is_minimized(w).value_or(true);
}

XWindowId X11WindowControl::person_window() {
  // The window manager raises the window it activates: the highest window shown that is not
  // stray is the one the person was in, even when its activation came unseen just before the
  // stray one's. Panels, docks and the desktop are never it.
  const Atom type_atom = atom("_NET_WM_WINDOW_TYPE");
  const std::vector<long> kinds{static_cast<long>(atom("_NET_WM_WINDOW_TYPE_NORMAL")),
                                static_cast<long>(atom("_NET_WM_WINDOW_TYPE_DIALOG")),
                                static_cast<long>(atom("_NET_WM_WINDOW_TYPE_UTILITY"))};
  const auto stacking = long_property(display_, DefaultRootWindow(display_),
                                      atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    const auto w = static_cast<XWindowId>(*it);
    const auto type = long_property(display_, w, type_atom, XA_ATOM);
    const bool ordinary = type.empty() || std::ranges::find(kinds, type[0]) != kinds.end();
    if (ordinary && !is_stray(w) && is_shown(w)) return w;
  }
  // A manager that keeps no stacking list: the last active window seen.
  return person_ != 0 && is_shown(person_) ? person_ : 0;
}

void X11WindowControl::activate_person() {
  // A minimised window is never brought back. The person's window is the highest shown already:
  // the focus is given to it directly, which the server refuses once the window is no longer
  // viewable. Asking the window manager to activate it would restore it when the person
  // minimised it after it was looked at.
  if (const XWindowId w = person_window(); w != 0) {
    person_ = w;
    XSetInputFocus(display_, w, RevertToParent, CurrentTime);
    XFlush(display_);
  }
}

void X11WindowControl::guard_focus(int pid, std::function<bool(XWindowId)> stray) {
  guarded_pid_ = pid;
  stray_ = std::move(stray);
  // The person's window may have been active since before any notice came.
  XSync(display_, False);
  process_events();
  note_active();
}

void X11WindowControl::give_focus_back() {
  XSync(display_, False);
  process_events();
  // A stray window active gives the focus back there; none active (the withdrawn one had it)
  // leaves it to the person's window. The person's own window active keeps it.
  const XWindowId now = active_window();
  if (now == 0 || is_stray(now)) activate_person();
}

Result<XWindowId> X11WindowControl::top_level(XWindowId w) {
  const ::Window root = DefaultRootWindow(display_);
  ::Window current = w;
  for (;;) {
    ::Window found_root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, current, &found_root, &parent, &children, &count)) {
      return fail("XQueryTree a échoué");
    }
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) return current;
    current = parent;
  }
}

std::optional<X11WindowControl::Placement> X11WindowControl::settled_placement(XWindowId w) {
  const ::Window root = DefaultRootWindow(display_);
  auto top = top_level(w);
  XWindowAttributes client{};
  if (!top || !XGetWindowAttributes(display_, w, &client)) return std::nullopt;
  int cx = 0, cy = 0;
  ::Window child = 0;
  XTranslateCoordinates(display_, w, root, 0, 0, &cx, &cy, &child);
  Placement p{Rect{cx, cy, cx + client.width, cy + client.height}, {}, *top != w};
  auto extents = long_property(display_, w, atom("_NET_FRAME_EXTENTS"), XA_CARDINAL);
  if (const auto kept = frame_extents_.find(w);
      extents.size() != 4 && kept != frame_extents_.end()) {
    extents = kept->second;
  }
  const bool known = extents.size() == 4;
  const auto left = known ? static_cast<std::int32_t>(extents[0]) : 0;
  const auto right = known ? static_cast<std::int32_t>(extents[1]) : 0;
  const auto up = known ? static_cast<std::int32_t>(extents[2]) : 0;
  const auto down = known ? static_cast<std::int32_t>(extents[3]) : 0;
  if (!p.framed) {
    // Where the manager will put its frame: around the window for a static gravity (the
    // browser's windows keep their place on the screen), else from the window's place on.
    XSizeHints hints{};
    long supplied = 0;
    const bool fixed = XGetWMNormalHints(display_, w, &hints, &supplied) &&
                       (hints.flags & PWinGravity) != 0 && hints.win_gravity == StaticGravity;
    p.frame = fixed ? Rect{cx - left, cy - up, p.client.right + right, p.client.bottom + down}
                    : Rect{cx, cy, p.client.right + left + right, p.client.bottom + up + down};
    return p;
  }
  XWindowAttributes f{};
  if (!XGetWindowAttributes(display_, *top, &f)) return std::nullopt;
  p.frame = Rect{f.x, f.y, f.x + f.width + 2 * f.border_width, f.y + f.height + 2 * f.border_width};
  // A frame of another size than the window's is on its way somewhere (openbox animates a
  // minimised window from and to its icon, the window inside it): its place says nothing yet.
  if (known && (p.frame.right - p.frame.left != client.width + left + right ||
                p.frame.bottom - p.frame.top != client.height + up + down)) {
    return std::nullopt;
  }
  return p;
}

Result<void> X11WindowControl::keep_inside_work_area(XWindowId w) {
  const auto placed = settled_placement(w);
  if (!placed) return {};
  const Rect& frame = placed->frame;
  const Rect& client = placed->client;
  auto area = work_area(w);
  if (!area) return std::unexpected(area.error());
  const auto fitted = fit_rect_into(frame, *area);
  if (!fitted || *fitted == frame) return {};
  const int x = client.left + fitted->left - frame.left;
  const int y = client.top + fitted->top - frame.top;
  const int width =
      (client.right - client.left) - ((frame.right - frame.left) - (fitted->right - fitted->left));
  const int height =
      (client.bottom - client.top) - ((frame.bottom - frame.top) - (fitted->bottom - fitted->top));
  if (placed->framed) {
    // Asked of the manager, with the client's own place (static gravity) so that no manager
    // reads it as its frame's.
    constexpr long kStaticGravity = 10;
    constexpr long kPlaceAndSize = (1L << 8) | (1L << 9) | (1L << 10) | (1L << 11);
    constexpr long kFromPager = 2L << 12;
    ask_manager(w, "_NET_MOVERESIZE_WINDOW",
                {kStaticGravity | kPlaceAndSize | kFromPager, x, y, width, height});
  } else {
    XMoveResizeWindow(display_, w, x, y, static_cast<unsigned>(std::max(width, 1)),
                      static_cast<unsigned>(std::max(height, 1)));
  }
  XFlush(display_);
  return {};
}

void X11WindowControl::place_unmapped(XWindowId w, std::optional<Point> at,
                                      std::optional<Size> size) {
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(display_, w, &attrs) || attrs.map_state != IsUnmapped) return;
  XWindowChanges changes{};
  unsigned int mask = 0;
  if (at) {
    changes.x = at->x;
    changes.y = at->y;
    mask |= CWX | CWY;
  }
  if (size && size->width > 0 && size->height > 0) {
    changes.width = size->width;
    changes.height = size->height;
    mask |= CWWidth | CWHeight;
  }
  if (mask == 0) return;
  XConfigureWindow(display_, w, mask, &changes);
  XFlush(display_);
}

Result<void> X11WindowControl::set_min_size(XWindowId w, Size min) {
  XSizeHints hints{};
  long supplied = 0;
  XGetWMNormalHints(display_, w, &hints, &supplied);
  hints.flags |= PMinSize;
  hints.min_width = min.width;
  hints.min_height = min.height;
  XSetWMNormalHints(display_, w, &hints);
  XFlush(display_);
  return {};
}

Rect X11WindowControl::monitor_of(XWindowId w) {
  const ::Window root = DefaultRootWindow(display_);
  int cx = 0, cy = 0;
  ::Window child = 0;
  XWindowAttributes attrs{};
  if (XGetWindowAttributes(display_, w, &attrs)) {
    XTranslateCoordinates(display_, w, root, attrs.width / 2, attrs.height / 2, &cx, &cy, &child);
  }
  Rect monitor{0, 0, DisplayWidth(display_, DefaultScreen(display_)),
               DisplayHeight(display_, DefaultScreen(display_))};
  int count = 0;
  if (XRRMonitorInfo* monitors = XRRGetMonitors(display_, root, True, &count)) {
    long best = -1;
    for (int i = 0; i < count; ++i) {
      const auto& m = monitors[i];
      const Rect r{m.x, m.y, m.x + m.width, m.y + m.height};
      const long dx = cx < r.left ? r.left - cx : cx > r.right ? cx - r.right : 0;
      const long dy = cy < r.top ? r.top - cy : cy > r.bottom ? cy - r.bottom : 0;
      if (best < 0 || dx + dy < best) {
        best = dx + dy;
        monitor = r;
      }
    }
    XRRFreeMonitors(monitors);
  }
  return monitor;
}

Result<Rect> X11WindowControl::work_area(XWindowId w) {
  const ::Window root = DefaultRootWindow(display_);
  const Rect monitor = monitor_of(w);
  // The window manager's work area (screen minus panels) narrows the monitor when it has one.
  const auto area = long_property(display_, root, atom("_NET_WORKAREA"), XA_CARDINAL);
  if (area.size() >= 4) {
    const Rect wa{static_cast<std::int32_t>(area[0]), static_cast<std::int32_t>(area[1]),
                  static_cast<std::int32_t>(area[0] + area[2]),
                  static_cast<std::int32_t>(area[1] + area[3])};
    const Rect both{std::max(wa.left, monitor.left), std::max(wa.top, monitor.top),
                    std::min(wa.right, monitor.right), std::min(wa.bottom, monitor.bottom)};
    if (both.right > both.left && both.bottom > both.top) return both;
  }
  return monitor;
}

Result<void> X11WindowControl::write_title(XWindowId w, const std::string& title) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
  const int size = static_cast<int>(title.size());
  XChangeProperty(display_, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace, bytes,
                  size);
  XChangeProperty(display_, w, XA_WM_NAME, atom("UTF8_STRING"), 8, PropModeReplace, bytes, size);
  XFlush(display_);
  return {};
}

Result<void> X11WindowControl::keep_title(XWindowId w, const std::string& title) {
  titles_[w] = title;
  XSelectInput(display_, w, PropertyChangeMask);
  return write_title(w, title);
}

void X11WindowControl::write_icon(XWindowId w, const std::vector<long>& icon) {
  XChangeProperty(display_, w, atom("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(icon.data()),
                  static_cast<int>(icon.size()));
  XFlush(display_);
}

Result<void> X11WindowControl::keep_icon(XWindowId w, const WindowIcon& icon) {
  const std::size_t pixels = static_cast<std::size_t>(icon.width) * icon.height;
  if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != pixels * 4) {
    return fail("icône de fenêtre mal formée");
  }
  // Width, height, then one ARGB item per pixel.
  std::vector<long> items{icon.width, icon.height};
  for (std::size_t i = 0; i < pixels; ++i) {
    const auto* p = &icon.rgba[i * 4];
    items.push_back(static_cast<long>((static_cast<unsigned long>(p[3]) << 24) |
                                      (static_cast<unsigned long>(p[0]) << 16) |
                                      (static_cast<unsigned long>(p[1]) << 8) | p[2]));
  }
  XSelectInput(display_, w, PropertyChangeMask);
  write_icon(w, items);
  icons_[w] = std::move(items);
  return {};
}

void X11WindowControl::forget(XWindowId w) {
  titles_.erase(w);
  icons_.erase(w);
  before_fullscreen_.erase(w);
  frame_extents_.erase(w);
  pending_.erase(w);
}

void X11WindowControl::process_events() {
  const Atom net_name = atom("_NET_WM_NAME");
  const Atom net_icon = atom("_NET_WM_ICON");
  const Atom net_active = atom("_NET_ACTIVE_WINDOW");
  const Atom wm_state = atom("WM_STATE");
  const Atom net_state = atom("_NET_WM_STATE");
  const Atom net_desktop = atom("_NET_WM_DESKTOP");
  const Atom net_current = atom("_NET_CURRENT_DESKTOP");
  // A notice of a window waited on (or of the desktop the person is on) has them looked at once
  // everything the server sent is handled.
  bool notified = false;
  while (XPending(display_) > 0) {
    XEvent e;
    XNextEvent(display_, &e);
    if (e.type != PropertyNotify) continue;
    if (e.xproperty.window == DefaultRootWindow(display_)) {
      if (e.xproperty.atom == net_active) note_active();
      if (e.xproperty.atom == net_current) notified = true;
      continue;
    }
    if (pending_.contains(e.xproperty.window) &&
        (e.xproperty.atom == wm_state || e.xproperty.atom == net_state ||
         e.xproperty.atom == net_desktop)) {
      notified = true;
      continue;
    }
    if (e.xproperty.atom == net_icon) {
      auto it = icons_.find(e.xproperty.window);
      if (it == icons_.end()) continue;
      // Xlib hands 32-bit items back in longs that may carry the sign of bit 31: compare the
      // items' own 32 bits, or every icon with an opaque pixel would be written again for ever.
      const auto now = long_property(display_, it->first, net_icon, XA_CARDINAL);
      const auto same = [](long a, long b) { return (a & 0xFFFFFFFFL) == (b & 0xFFFFFFFFL); };
      if (!std::ranges::equal(now, it->second, same)) {
        write_icon(it->first, it->second);
      }
      continue;
    }
    if (e.xproperty.atom != net_name && e.xproperty.atom != XA_WM_NAME) continue;
    auto it = titles_.find(e.xproperty.window);
    if (it == titles_.end()) continue;
    const std::string now = text_property(display_, it->first, net_name, atom("UTF8_STRING"));
    if (now != it->second) (void)write_title(it->first, it->second);
  }
  if (!pending_.empty()) check_pending(notified);
}

}  // namespace framework
