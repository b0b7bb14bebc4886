// Full screen through the window system, on an X server of the test's own, with and without a
// window manager: the window covers its monitor, keeps its other states, and gets back the place
// and size it had. The focus a window being built takes, given back. A window shown comes inside
// the screen. And the browser's windows held out of sight from their birth until shown.
#include "framework/chromium/x11_window_control.h"
#include "framework/chromium/x11_window_hold.h"

// Before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/xvfb_server.h"

namespace framework {
namespace {

// The test's own connection, which looks at the window as any client would.
class Looker {
 public:
  explicit Looker(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~Looker() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  Display* d() const { return d_; }

  ::Window make_window(Rect r) {
    XSetWindowAttributes attrs{};
    attrs.background_pixel = BlackPixel(d_, DefaultScreen(d_));
    const ::Window w = XCreateWindow(d_, DefaultRootWindow(d_), r.left, r.top,
                                     static_cast<unsigned>(r.right - r.left),
                                     static_cast<unsigned>(r.bottom - r.top), 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWBackPixel, &attrs);
    // Placed where asked, as a program that gives its position is.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = r.left;
    hints.y = r.top;
    hints.width = r.right - r.left;
    hints.height = r.bottom - r.top;
    XSetWMNormalHints(d_, w, &hints);
    XStoreName(d_, w, "plein écran");
    XClassHint cls{const_cast<char*>("fullscreen"), const_cast<char*>("Fullscreen")};
    XSetClassHint(d_, w, &cls);
    XWMHints wm{};
    wm.flags = InputHint | StateHint;
    wm.input = True;
    wm.initial_state = NormalState;
    XSetWMHints(d_, w, &wm);
    XSync(d_, False);
    return w;
  }

  // The window's rectangle on the root.
  Rect rect(::Window w) {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d_, w, &attrs)) return {};
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    return Rect{x, y, x + attrs.width, y + attrs.height};
  }

  ::Window parent(::Window w) {
    ::Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d_, w, &root, &up, &children, &count)) return 0;
    if (children != nullptr) XFree(children);
    return up;
  }

  bool viewable(::Window w) {
    XWindowAttributes attrs{};
    return XGetWindowAttributes(d_, w, &attrs) && attrs.map_state == IsViewable;
  }

  bool has_state(::Window w, const char* state) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      const auto* atoms = reinterpret_cast<const long*>(data);
      found = std::find(atoms, atoms + count, static_cast<long>(XInternAtom(d_, state, False))) !=
              atoms + count;
      XFree(data);
    }
    return found;
  }

  void set_pid(::Window w, long pid) {
    XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XSync(d_, False);
  }

  ::Window active() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ::Window w = 0;
    if (XGetWindowProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_ACTIVE_WINDOW", False),
                           0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        count == 1) {
      w = static_cast<::Window>(*reinterpret_cast<const long*>(data));
    }
    if (data != nullptr) XFree(data);
    return w;
  }

  // Switches the desktop shown, as a pager does.
  void switch_desktop(long desktop) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = DefaultRootWindow(d_);
    e.xclient.message_type = XInternAtom(d_, "_NET_CURRENT_DESKTOP", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = desktop;
    XSendEvent(d_, DefaultRootWindow(d_), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
    XSync(d_, False);
  }

  // A cardinal of the window (the root's _NET_CURRENT_DESKTOP, a window's _NET_WM_DESKTOP); -1
  // when it has none.
  long cardinal(::Window w, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, name, False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        count == 1) {
      value = *reinterpret_cast<const long*>(data) & 0xFFFFFFFFL;
    }
    if (data != nullptr) XFree(data);
    return value;
  }

  bool manager_running() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool named =
        XGetWindowProperty(d_, DefaultRootWindow(d_),
                           XInternAtom(d_, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        count == 1;
    if (data != nullptr) XFree(data);
    return named;
  }

 private:
  Display* d_;
};

// Maps `w` until it is viewable. A manager that is still starting may drop a map asked of it
// meanwhile: asked again each second.
bool shown(X11WindowControl& control, Looker& look, ::Window w) {
  for (int i = 0; i < 30; ++i) {
    if (!control.map(w)) return false;
    for (int j = 0; j < 50; ++j) {
      if (look.viewable(w)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return false;
}

struct Case {
  const char* name;
  bool manager;
};

class X11FullScreen : public ::testing::TestWithParam<Case> {};

TEST_P(X11FullScreen, CoversTheMonitorKeepsTheOtherStatesAndGivesThePlaceBack) {
  XvfbServer xvfb({});
  ScopedEnv env;
  env.set("DISPLAY", xvfb.display().c_str());
  Looker look(xvfb.display());
  ASSERT_NE(look.d(), nullptr);
  std::optional<ChildProcess> wm;
  if (GetParam().manager) {
    wm.emplace(std::vector<std::string>{"openbox"});
    ASSERT_TRUE(eventually([&] { return look.manager_running(); }));
  }
  auto control = X11WindowControl::open();
  ASSERT_TRUE(control) << control.error().text;

  const ::Window w = look.make_window({200, 150, 840, 630});
  ASSERT_TRUE((*control)->set_above(w, true));
  ASSERT_TRUE(shown(**control, look, w));
  // Under a manager, once it has framed and placed the window.
  if (GetParam().manager) {
    ASSERT_TRUE(eventually([&] { return (*control)->top_level(w).value_or(w) != w; }));
  }
  XSync(look.d(), False);
  const Rect before = look.rect(w);
  ASSERT_GT(before.right, before.left);

  const Rect screen{0, 0, 1920, 1080};
  // Asked twice, as a page that enters again does: the way back is still to the first place.
  ASSERT_TRUE((*control)->set_fullscreen(w, true));
  ASSERT_TRUE((*control)->set_fullscreen(w, true));
  EXPECT_TRUE(eventually([&] { return look.rect(w) == screen; }));
  if (GetParam().manager) {
    EXPECT_TRUE(look.has_state(w, "_NET_WM_STATE_FULLSCREEN"));
    EXPECT_TRUE(look.has_state(w, "_NET_WM_STATE_ABOVE"));
    // The manager's frame covers the monitor too: nothing of its decoration shows.
    const auto frame = (*control)->top_level(w);
    ASSERT_TRUE(frame);
    EXPECT_EQ(look.rect(*frame), screen);
  }

  ASSERT_TRUE((*control)->set_fullscreen(w, false));
  EXPECT_TRUE(eventually([&] { return look.rect(w) == before; }));
  EXPECT_FALSE(look.has_state(w, "_NET_WM_STATE_FULLSCREEN"));
  if (GetParam().manager) {
    EXPECT_TRUE(look.has_state(w, "_NET_WM_STATE_ABOVE"));
  }
  // Leaving a full screen that was never entered changes nothing.
  ASSERT_TRUE((*control)->set_fullscreen(w, false));
  XSync(look.d(), False);
  EXPECT_EQ(look.rect(w), before);
}

INSTANTIATE_TEST_SUITE_P(Managers, X11FullScreen,
                         ::testing::Values(Case{"NoWindowManager", false}, Case{"Openbox", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The browser maps each window it opens with the focus. While a window is built hidden, the focus
// goes straight back: a window of the guarded process that the guard calls stray gives it back to
// the window the person was in, and so does the build when it withdraws that window; another
// program's window keeps it.
TEST(X11FocusGuard, AStrayWindowOfTheBrowserGivesTheFocusBack) {
  XvfbServer xvfb({});
  ScopedEnv env;
  env.set("DISPLAY", xvfb.display().c_str());
  Looker look(xvfb.display());
  ASSERT_NE(look.d(), nullptr);
  ChildProcess wm(std::vector<std::string>{"openbox"});
  ASSERT_TRUE(eventually([&] { return look.manager_running(); }));
  auto opened = X11WindowControl::open();
  ASSERT_TRUE(opened) << opened.error().text;
  X11WindowControl& control = **opened;
  constexpr long kBrowser = 4242;
  const auto active_is = [&](::Window w) {
    return eventually([&] {
      control.process_events();
      return look.active() == w;
    });
  };

  const ::Window person = look.make_window({100, 100, 500, 400});
  look.set_pid(person, kBrowser);
  ASSERT_TRUE(shown(control, look, person));
  ASSERT_TRUE(control.activate(person));
  ASSERT_TRUE(active_is(person));

  const ::Window built = look.make_window({600, 100, 900, 400});
  look.set_pid(built, kBrowser);
  const ::Window other = look.make_window({600, 500, 900, 800});
  look.set_pid(other, kBrowser + 1);
  control.guard_focus(kBrowser, [&](XWindowId w) { return w == built; });

  ASSERT_TRUE(shown(control, look, built));
  EXPECT_TRUE(active_is(person));
  // And it ends there, however often the window manager gives the built one the focus again.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(active_is(person));

  // The browser activates the window again and the build withdraws it at once, before anyone
  // heard of it: the focus would go to nothing.
  ASSERT_TRUE(control.activate(built));
  ASSERT_TRUE(control.withdraw(built));
  control.give_focus_back();
  EXPECT_TRUE(active_is(person));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(active_is(person));

  ASSERT_TRUE(shown(control, look, other));
  ASSERT_TRUE(control.activate(other));
  EXPECT_TRUE(active_is(other));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(active_is(other));

  // The person goes back to the first window and the browser activates the built one before the
  // guard heard of either change: the focus goes where the person went, not where it was before.
  const auto manager_names = [&](::Window w) {
    return eventually([&] { return look.active() == w; });
  };
  ASSERT_TRUE(shown(control, look, built));
  EXPECT_TRUE(active_is(other));
  ASSERT_TRUE(control.activate(person));
  ASSERT_TRUE(manager_names(person));
  ASSERT_TRUE(control.activate(built));
  ASSERT_TRUE(manager_names(built));
  EXPECT_TRUE(active_is(person));

  // The person minimises that window, and the built one takes the focus: it goes to the window
  // shown, and the minimised one stays minimised.
  XIconifyWindow(look.d(), person, DefaultScreen(look.d()));
  XSync(look.d(), False);
  ASSERT_TRUE(eventually([&] { return !look.viewable(person); }));
  ASSERT_TRUE(control.activate(built));
  ASSERT_TRUE(manager_names(built));
  EXPECT_TRUE(active_is(other));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(look.viewable(person));
}

// Without a window manager, a window shown again half off the screen, or larger than it, comes
// inside it. (Under openbox the end-to-end test of the person's window covers it, minimised and
// restored.)
TEST(X11KeepInside, AWindowShownAgainComesInsideTheScreen) {
  XvfbServer xvfb({});
  ScopedEnv env;
  env.set("DISPLAY", xvfb.display().c_str());
  Looker look(xvfb.display());
  ASSERT_NE(look.d(), nullptr);
  auto control = X11WindowControl::open();
  ASSERT_TRUE(control) << control.error().text;
  const Rect screen{0, 0, 1920, 1080};
  const auto inside = [&](::Window w) {
    const Rect r = look.rect(w);
    return r.left >= screen.left && r.top >= screen.top && r.right <= screen.right &&
           r.bottom <= screen.bottom && r.right > r.left;
  };
  for (const Rect& place :
       {Rect{1700, 900, 2340, 1380}, Rect{-500, -300, 140, 180}, Rect{100, 100, 2300, 1400}}) {
    const ::Window w = look.make_window({200, 150, 840, 630});
    ASSERT_TRUE(shown(**control, look, w));
    ASSERT_TRUE((*control)->withdraw(w));
    ASSERT_TRUE(eventually([&] { return (*control)->top_level(w).value_or(0) == w; }));
    // Where the browser put it meanwhile.
    XMoveResizeWindow(look.d(), w, place.left, place.top,
                      static_cast<unsigned>(place.right - place.left),
                      static_cast<unsigned>(place.bottom - place.top));
    XSync(look.d(), False);
    ASSERT_TRUE(eventually([&] { return look.rect(w) == place; }));
    ASSERT_TRUE(shown(**control, look, w));
    EXPECT_TRUE(eventually([&] { return inside(w); }))
        << place.left << "," << place.top << " → " << look.rect(w).left << "," << look.rect(w).top;
  }
}

// A window minimised on a desktop the person has since left comes back, when shown, on the one they
// are on, inside the screen: openbox refuses to bring back a window of another desktop, and marks
// it as asking for attention instead. Minimised again, it is seen minimised; each request is
// carried out by the turns of the caller's loop alone.
TEST(X11ShowAndMinimise, AWindowComesBackOnTheDesktopThePersonIsOn) {
  XvfbServer xvfb({});
  ScopedEnv env;
  env.set("DISPLAY", xvfb.display().c_str());
  Looker look(xvfb.display());
  ASSERT_NE(look.d(), nullptr);
  ChildProcess wm(std::vector<std::string>{"openbox"});
  ASSERT_TRUE(eventually([&] {
    return look.manager_running() &&
           look.cardinal(DefaultRootWindow(look.d()), "_NET_CURRENT_DESKTOP") == 0;
  }));
  auto opened = X11WindowControl::open();
  ASSERT_TRUE(opened) << opened.error().text;
  X11WindowControl& control = **opened;
  const Rect screen{0, 0, 1920, 1080};
  const auto stands = [&](::Window w, bool minimised, long desktop) {
    return eventually([&] {
      control.process_events();
      const auto frame = control.top_level(w);
      const Rect r = frame ? look.rect(*frame) : Rect{};
      return look.viewable(w) == !minimised &&
             control.is_minimized(w).value_or(!minimised) == minimised &&
             look.cardinal(w, "_NET_WM_DESKTOP") == desktop &&
             (minimised ||
              (r.left >= screen.left && r.top >= screen.top && r.right <= screen.right &&
               r.bottom <= screen.bottom && r.right > r.left));
    });
  };

  // The control asks nothing more once it has seen the window stand as asked (openbox may still
  // be growing it from its icon when the window is first seen shown).
  const auto settled = [&] {
    return eventually([&] {
      control.process_events();
      return !control.next_request_in_ms().has_value();
    });
  };

  const ::Window w = look.make_window({200, 150, 840, 630});
  ASSERT_TRUE(control.map(w));
  ASSERT_TRUE(stands(w, false, 0));
  ASSERT_TRUE(control.iconify(w));
  ASSERT_TRUE(stands(w, true, 0));
  EXPECT_TRUE(settled());

  look.switch_desktop(1);
  ASSERT_TRUE(eventually(
      [&] { return look.cardinal(DefaultRootWindow(look.d()), "_NET_CURRENT_DESKTOP") == 1; }));
  ASSERT_TRUE(control.map(w));
  EXPECT_TRUE(stands(w, false, 1));
  EXPECT_FALSE(look.has_state(w, "_NET_WM_STATE_DEMANDS_ATTENTION"));
  EXPECT_TRUE(settled());

  // Shown again while it is shown on another desktop: it comes to the person's.
  look.switch_desktop(3);
  ASSERT_TRUE(eventually(
      [&] { return look.cardinal(DefaultRootWindow(look.d()), "_NET_CURRENT_DESKTOP") == 3; }));
  ASSERT_TRUE(control.map(w));
  EXPECT_TRUE(stands(w, false, 3));
  ASSERT_TRUE(control.iconify(w));
  EXPECT_TRUE(stands(w, true, 3));
}

// The browser's windows, held from their birth, never show until the program shows them: the
// first one, known by its birth place and its process; the later ones, by the X client that made
// it, also when the browser maps them at once. A window of another program born at the same
// place is given back, and another program's windows, or the browser's once holding is off, are
// left alone.
TEST(X11WindowHold, TheBrowsersWindowsShowOnlyWhenTheProgramShowsThem) {
  XvfbServer xvfb({});
  ScopedEnv env;
  env.set("DISPLAY", xvfb.display().c_str());
  Looker look(xvfb.display());
  Looker browser(xvfb.display());
  ASSERT_NE(browser.d(), nullptr);
  ChildProcess wm(std::vector<std::string>{"openbox"});
  ASSERT_TRUE(eventually([&] { return look.manager_running(); }));
  auto opened = X11WindowControl::open();
  ASSERT_TRUE(opened) << opened.error().text;
  X11WindowControl& control = **opened;
  constexpr long kBrowser = 4242;
  constexpr Point kBirth{-32000, -32000};
  auto hold = X11WindowHold::start(kBrowser, kBirth);
  ASSERT_TRUE(hold) << hold.error().text;
  control.set_holder((*hold)->holder());
  const auto held = [&](::Window w) {
    return eventually([&] { return look.parent(w) == (*hold)->holder(); });
  };
  const auto stays_hidden = [&](::Window w) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return !look.viewable(w);
  };

  const ::Window first = browser.make_window({kBirth.x, kBirth.y, kBirth.x + 400, kBirth.y + 300});
  browser.set_pid(first, kBrowser);
  ASSERT_TRUE(held(first));
  XMapWindow(browser.d(), first);
  XSync(browser.d(), False);
  EXPECT_TRUE(stays_hidden(first));

  const ::Window popup = browser.make_window({0, 0, 300, 200});
  ASSERT_TRUE(held(popup));
  XMapWindow(browser.d(), popup);
  XSync(browser.d(), False);
  EXPECT_TRUE(stays_hidden(popup));
  // Mapped at once: held, or withdrawn when the manager was quicker.
  const ::Window hasty = browser.make_window({0, 0, 300, 200});
  XMapWindow(browser.d(), hasty);
  XSync(browser.d(), False);
  EXPECT_TRUE(eventually([&] { return !look.viewable(hasty); }));

  ASSERT_TRUE(control.withdraw(first));
  XSync(look.d(), False);
  EXPECT_EQ(look.parent(first), DefaultRootWindow(look.d()));
  EXPECT_FALSE(look.viewable(first));
  EXPECT_TRUE(shown(control, look, popup));

  Looker other(xvfb.display());
  const ::Window stranger = other.make_window({kBirth.x, kBirth.y, kBirth.x + 400, kBirth.y + 300});
  other.set_pid(stranger, kBrowser + 1);
  XMapWindow(other.d(), stranger);
  XSync(other.d(), False);
  EXPECT_TRUE(eventually([&] { return look.viewable(stranger); }));
  const ::Window elsewhere = other.make_window({100, 100, 400, 300});
  XMapWindow(other.d(), elsewhere);
  XSync(other.d(), False);
  EXPECT_TRUE(eventually([&] { return look.viewable(elsewhere); }));

  (*hold)->hold_new_windows(false);
  const ::Window later = browser.make_window({100, 100, 400, 300});
  XMapWindow(browser.d(), later);
  XSync(browser.d(), False);
  EXPECT_TRUE(eventually([&] { return look.viewable(later); }));
}

}  // namespace
}  // namespace framework
