#include "framework/chromium/chromium_window.h"

#include "platform/panic.h"

namespace framework {

ChromiumWindow::ChromiumWindow(WindowHost& host, WindowDefinition definition, std::string target_id,
                               std::string session, int browser_window_id, XWindowId x_window,
                               Size chrome)
    : navigation(target_id),  // a page target's id is that of its main frame
      host_(host),
      definition_(std::move(definition)),
      target_id_(std::move(target_id)),
      session_(std::move(session)),
      browser_window_id_(browser_window_id),
      x_window_(x_window),
      chrome_(chrome),
      title_(definition_.title) {}

Result<void> ChromiumWindow::usable() const {
  if (!on_main_thread()) return fail("window operation outside the main thread");
  if (destroyed_) return fail("window " + definition_.label + " is destroyed");
  if (host_.cdp().closed()) return fail(std::string(kBrowserGoneText));
  return {};
}

Result<nlohmann::json> ChromiumWindow::bounds() {
  auto r = host_.cdp().call("Browser.getWindowBounds", {{"windowId", browser_window_id_}});
  if (!r) return std::unexpected(r.error());
  return r->value("bounds", nlohmann::json::object());
}

Result<void> ChromiumWindow::set_bounds(nlohmann::json bounds) {
  auto r = host_.cdp().call("Browser.setWindowBounds",
                            {{"windowId", browser_window_id_}, {"bounds", std::move(bounds)}});
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<void> ChromiumWindow::show() {
  if (auto u = usable(); !u) return u;
  // Shown, not restored: a window minimised stays so (unminimize() brings it back). Mapping it
  // again would ask its window manager to restore it, and the screen capture's showing of the main
  // window would undo its minimising while a technician watches.
  if (visible_ && host_.x11().is_minimized(x_window_).value_or(false)) return {};
  if (parked_) {
    // First showing: out of the parking place, centred on the work area.
    parked_ = false;
    if (auto c = center(); !c) return c;
  }
  // The window manager reads the window's states when it maps it, and drops them when the
  // window is withdrawn: set them again on every showing, before the map.
  (void)host_.x11().set_above(x_window_, definition_.always_on_top);
  if (fullscreen_) (void)host_.x11().set_fullscreen(x_window_, true);
  if (auto m = host_.x11().map(x_window_); !m) return m;
  visible_ = true;
  // Chromium asks the page before a close only after a user gesture; one is granted at each
  // showing as at each load, so that a close click right after the window comes back is asked
  // about rather than taken by the browser.
  host_.cdp().send("Runtime.evaluate", {{"expression", "0"}, {"userGesture", true}}, session_);
  return {};
}

Result<void> ChromiumWindow::hide() {
  if (auto u = usable(); !u) return u;
  if (auto w = host_.x11().withdraw(x_window_); !w) return w;
  visible_ = false;
  return {};
}

Result<void> ChromiumWindow::minimize() {
  if (auto u = usable(); !u) return u;
  // Through the window manager from the connection that shows the window, so the two requests
  // reach it in their order, and seen through: the browser's own minimising skips a window it
  // still believes minimised, and its request may reach the manager before the window's map.
  return host_.x11().iconify(x_window_);
}

Result<void> ChromiumWindow::unminimize() {
  if (auto u = usable(); !u) return u;
  auto minimized = host_.x11().is_minimized(x_window_);
  if (!minimized) return std::unexpected(minimized.error());
  if (!*minimized) return {};
  // Through the window manager, which gives the window back the place it kept: the browser's
  // own restore puts it back at the place it last heard of, one its manager's minimising
  // animation gave it (off the screen too).
  return host_.x11().map(x_window_);
}

Result<void> ChromiumWindow::placeable() {
  // The browser's place for a window its manager has minimised is not the window's: a move asked
  // then lands anywhere, off the screen too, once the window is restored. The manager gives the
  // window back the place it kept, which the window control keeps inside the work area.
  if (host_.x11().is_minimized(x_window_).value_or(false)) {
    return fail("fenêtre " + definition_.label + " réduite : ni déplacée ni redimensionnée");
  }
  return {};
}

Result<void> ChromiumWindow::set_focus() {
  if (auto u = usable(); !u) return u;
  (void)host_.cdp().call("Page.bringToFront", nlohmann::json::object(), session_);
  return host_.x11().activate(x_window_);
}

Result<bool> ChromiumWindow::is_visible() {
  if (auto u = usable(); !u) return std::unexpected(u.error());
  return visible_;
}

Result<bool> ChromiumWindow::is_minimized() {
  if (auto u = usable(); !u) return std::unexpected(u.error());
  return host_.x11().is_minimized(x_window_);
}

Result<bool> ChromiumWindow::is_focused() {
  if (auto u = usable(); !u) return std::unexpected(u.error());
  return host_.x11().is_active(x_window_);
}

Result<unsigned long> ChromiumWindow::x_window() {
  if (auto u = usable(); !u) return std::unexpected(u.error());
  return host_.x11().top_level(x_window_);
}

Result<void> ChromiumWindow::set_fullscreen(bool on) {
  if (auto u = usable(); !u) return u;
  // Through the window system, not the browser: the browser's own full screen adds its exit
  // bubble over the page, which has its own hint. Kept for the next showing, as keeping on top.
  // A window never shown yet is still parked out of every monitor: its first showing places it,
  // then covers the monitor, so that leaving full screen brings it back there.
  fullscreen_ = on;
  if (parked_) return {};
  return host_.x11().set_fullscreen(x_window_, on);
}

Result<void> ChromiumWindow::set_always_on_top(bool on) {
  if (auto u = usable(); !u) return u;
  // Kept for the next showing, which sets the states again.
  definition_.always_on_top = on;
  if (!visible_) return {};
  return host_.x11().set_above(x_window_, on);
}

Result<void> ChromiumWindow::set_title(const std::string& title) {
  if (auto u = usable(); !u) return u;
  title_ = title;
  return host_.x11().keep_title(x_window_, title);
}

Result<std::string> ChromiumWindow::title() {
  if (auto u = usable(); !u) return std::unexpected(u.error());
  return title_;
}

Result<void> ChromiumWindow::center() {
  if (auto u = usable(); !u) return u;
  if (auto p = placeable(); !p) return p;
  auto area = monitor_work_area();
  if (!area) return std::unexpected(area.error());
  auto size = outer_size();
  if (!size) return std::unexpected(size.error());
  parked_ = false;
  return set_position({area->left + (area->right - area->left - size->width) / 2,
                       area->top + (area->bottom - area->top - size->height) / 2});
}

Result<Point> ChromiumWindow::outer_position() {
  if (auto u = usable(); !u) return std::unexpected(u.error());
  // Not asked of the browser, whose answer for a minimised window is wrong and may come late
  // under load: showing the window again would wait for it.
  if (auto p = placeable(); !p) return std::unexpected(p.error());
  auto b = bounds();
  if (!b) return std::unexpected(b.error());
  return Point{b->value("left", 0), b->value("top", 0)};
}

Result<Size> ChromiumWindow::outer_size() {
  if (auto u = usable(); !u) return std::unexpected(u.error());
  if (auto p = placeable(); !p) return std::unexpected(p.error());
  auto b = bounds();
  if (!b) return std::unexpected(b.error());
  return Size{b->value("width", 0), b->value("height", 0)};
}

Result<void> ChromiumWindow::set_position(Point p) {
  if (auto u = usable(); !u) return u;
  if (auto placed = placeable(); !placed) return placed;
  parked_ = false;
  if (auto r = set_bounds({{"left", p.x}, {"top", p.y}}); !r) return r;
  host_.x11().place_unmapped(x_window_, p, std::nullopt);
  return {};
}

Result<void> ChromiumWindow::set_size(Size s) {
  if (auto u = usable(); !u) return u;
  if (auto p = placeable(); !p) return p;
  // The minimum sizes are those of the content area.
  const auto min_w = static_cast<std::int32_t>(definition_.min_width.value_or(0)) + chrome_.width;
  const auto min_h = static_cast<std::int32_t>(definition_.min_height.value_or(0)) + chrome_.height;
  const Size size{std::max(s.width, min_w), std::max(s.height, min_h)};
  if (auto r = set_bounds({{"width", size.width}, {"height", size.height}}); !r) return r;
  host_.x11().place_unmapped(x_window_, std::nullopt, size);
  return {};
}

Result<Rect> ChromiumWindow::monitor_work_area() {
  if (auto u = usable(); !u) return std::unexpected(u.error());
  if (parked_) {
    // Parked out of every monitor: the nearest one is not where the window will appear.
    return host_.x11().work_area(0);
  }
  return host_.x11().work_area(x_window_);
}

Result<void> ChromiumWindow::close() {
  if (auto u = usable(); !u) return u;
  host_.close_request(*this);
  return {};
}

Result<void> ChromiumWindow::destroy() {
  if (auto u = usable(); !u) return u;
  closed_by_program_ = true;
  auto r = host_.cdp().call("Target.closeTarget", {{"targetId", target_id_}});
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<void> ChromiumWindow::reload() {
  if (auto u = usable(); !u) return u;
  navigation.reloading();
  auto r = host_.cdp().call("Page.reload", nlohmann::json::object(), session_);
  if (!r) return std::unexpected(r.error());
  return {};
}

void ChromiumWindow::execute_script(const std::string& script, ScriptDone done) {
  if (auto u = usable(); !u) {
    done(std::unexpected(u.error()));
    return;
  }
  host_.cdp().send(
      "Runtime.evaluate", {{"expression", script}, {"awaitPromise", true}, {"returnByValue", true}},
      session_, [done = std::move(done)](Result<nlohmann::json> r) {
        if (!r) {
          done(std::unexpected(r.error()));
          return;
        }
        if (auto ex = r->find("exceptionDetails"); ex != r->end()) {
          const auto& exception = ex->value("exception", nlohmann::json::object());
          std::string text = exception.value("description", std::string());
          if (text.empty() && exception.contains("value")) {
            text = exception["value"].is_string() ? exception["value"].get<std::string>()
                                                  : exception["value"].dump();
          }
          if (text.empty()) text = ex->value("text", std::string("script error"));
          done(fail(text));
          return;
        }
        const auto& result = r->value("result", nlohmann::json::object());
        done(result.value("value", nlohmann::json()));
      });
}

namespace {

// Keeps the page's default context menu and the browser's own shortcuts (developer tools, view
// source, reload, history steps, print, find, zoom, new windows) and the mouse's back and forward
// buttons from reaching the browser. Editing shortcuts (copy, paste, cut, undo, select all) stay
// with the page.
constexpr const char* kDevtoolsGuard = R"JS((() => {
  if (window.__tlpDevtoolsLocked) return true;
  const stop = (e) => { e.preventDefault(); e.stopImmediatePropagation(); };
  window.addEventListener('contextmenu', stop, true);
  const browserKeys = new Set(['r', 'p', 'f', 'g', 'h', 'j', 'n', 't', 'o', 's', 'u', '+', '-', '=', '0']);
  const devtoolsKeys = new Set(['i', 'j', 'c', 'k', 'm']);
  const historyKeys = new Set(['arrowleft', 'arrowright', 'home']);
  const mediaKeys = new Set(['browserback', 'browserforward', 'browserrefresh', 'browserhome']);
  window.addEventListener('keydown', (e) => {
    const k = (e.key || '').toLowerCase();
    const mod = e.ctrlKey || e.metaKey;
    if (k === 'f12' || k === 'f5' || k === 'f3' || k === 'f7' || mediaKeys.has(k) ||
        (e.altKey && !mod && historyKeys.has(k)) ||
        (mod && e.shiftKey && devtoolsKeys.has(k)) || (mod && !e.shiftKey && browserKeys.has(k))) {
      stop(e);
    }
  }, true);
  // The browser steps back or forward when the mouse's fourth or fifth button is released.
  window.addEventListener('mouseup', (e) => { if (e.button === 3 || e.button === 4) stop(e); }, true);
  Object.defineProperty(window, '__tlpDevtoolsLocked', {value: true});
  return true;
})())JS";

}  // namespace

Result<DevtoolsLockdown> ChromiumWindow::disable_devtools() {
  if (auto u = usable(); !u) return std::unexpected(u.error());
  DevtoolsLockdown out;
  if (!devtools_guard_installed_) {
    auto added = host_.cdp().call("Page.addScriptToEvaluateOnNewDocument",
                                  {{"source", kDevtoolsGuard}}, session_);
    if (added) {
      devtools_guard_installed_ = true;
    } else {
      out.set_error = added.error().text;
    }
  }
  host_.lock_out_devtools();
  // The guard in the current document too; its answer is the setting read back.
  auto now = host_.cdp().call("Runtime.evaluate",
                              {{"expression", kDevtoolsGuard}, {"returnByValue", true}}, session_);
  if (!now) out.read_error = now.error().text;
  const bool page_guarded =
      now && now->value("result", nlohmann::json::object()).value("value", false) == true;
  out.context_menus_off = page_guarded;
  out.accelerator_keys_off = page_guarded;
  out.devtools_enabled = !(devtools_guard_installed_ && page_guarded);
  return out;
}

std::optional<int> ChromiumWindow::browser_pid() {
  return host_.browser_pid();
}

void ChromiumWindow::on_process_failed(ProcessFailedHandler handler) {
  failure_handlers_.push_back(std::move(handler));
}

void ChromiumWindow::report_failure(const ProcessFailure& failure) {
  if (failure_handlers_.empty()) {
    // One renderer may serve several windows: a window that nobody watches gets its page back.
    if (failure.kind == kRendererExited) reload_lost_page(*this);
    return;
  }
  // A handler may add handlers; go over a copy.
  auto handlers = failure_handlers_;
  for (const auto& h : handlers) h(failure);
}

}  // namespace framework
