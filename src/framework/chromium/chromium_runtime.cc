#include "framework/chromium/chromium_runtime.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "framework/call_codec.h"
#include "framework/chromium/bridge_script.h"
#include "framework/chromium/loopback_listener.h"
#include "framework/chromium/zoom_levels.h"
#include "framework/encoding.h"
#include "framework/intake.h"
#include "platform/base64.h"
#include "framework/origins.h"
#include "platform/log.h"
#include "platform/named_thread.h"
#include "platform/panic.h"
#include "platform/serving_thread.h"
#include "platform/strict_json.h"

namespace framework {
namespace {

constexpr std::string_view kLog = "tessaline_pro::framework";
constexpr int kWindowTimeoutMs = 15000;
// How often a window that left the application is sent back when something cuts it short.
constexpr int kSendBackAttempts = 5;
// The most that a browser window's own bars and borders can add to its content area.
constexpr int kMaxChrome = 200;

// A window whose definition turns the zoom keys off: the browser zooms on Ctrl with plus, minus
// or 0 and on Ctrl with the wheel (a touchpad's pinch arrives as the latter) unless the page
// cancels them, and it would keep the zoom for the origin across runs.
constexpr const char* kZoomGuard = R"JS((() => {
  const zoomKeys = new Set(['+', '-', '=', '_', '0']);
  const zoomCodes = new Set(['Equal', 'Minus', 'Digit0', 'NumpadAdd', 'NumpadSubtract', 'Numpad0']);
  window.addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && !e.altKey && (zoomKeys.has(e.key) || zoomCodes.has(e.code))) {
      e.preventDefault();
    }
  }, true);
  window.addEventListener('wheel', (e) => { if (e.ctrlKey) e.preventDefault(); },
                          {capture: true, passive: false});
})())JS";

std::string header(const nlohmann::json& headers, std::string_view name) {
  for (const auto& [k, v] : headers.items()) {
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return v.is_string() ? v.get<std::string>() : std::string();
    }
  }
  return {};
}

// `json[key]` without a copy; an empty object when it is absent.
const nlohmann::json& member(const nlohmann::json& json, const char* key) {
  static const nlohmann::json kNone = nlohmann::json::object();
  if (!json.is_object()) return kNone;
  const auto it = json.find(key);
  return it != json.end() ? *it : kNone;
}

// The length of a text the DevTools reader kept, or of one it omitted for its size.
std::size_t text_length(const nlohmann::json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().size();
  const auto& omitted = member(value, "omittedBytes");
  return omitted.is_number_unsigned() ? omitted.get<std::size_t>() : 0;
}

// The size of a call's body from what the browser sent, before anything is decoded: the parts
// in base64 when there are any, else the body as text.
std::size_t body_size(const nlohmann::json& request) {
  const auto& entries = member(request, "postDataEntries");
  if (!entries.is_array()) return text_length(member(request, "postData"));
  std::size_t size = 0;
  for (const auto& e : entries) {
    const auto& bytes = member(e, "bytes");
    std::size_t decoded = text_length(bytes) / 4 * 3;
    if (bytes.is_string()) {
      const auto& b = bytes.get_ref<const std::string&>();
      if (b.ends_with("==")) {
        decoded -= 2;
      } else if (b.ends_with("=")) {
        decoded -= 1;
      }
    }
    size += decoded;
  }
  return size;
}

// The body itself, of `size` bytes (body_size).
std::string body_text(const nlohmann::json& request, std::size_t size) {
  const auto& entries = member(request, "postDataEntries");
  if (!entries.is_array()) {
    const auto& text = member(request, "postData");
    return text.is_string() ? text.get<std::string>() : std::string();
  }
  std::string raw;
  raw.reserve(size);
  for (const auto& e : entries) {
    if (const auto& bytes = member(e, "bytes"); bytes.is_string()) {
      raw += base64_decode(bytes.get_ref<const std::string&>());
    }
  }
  return raw;
}

std::chrono::milliseconds ms_since(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               from);
}

// What the browser's window adds to the content area (its bar), from the page's answer to
// [outerWidth - innerWidth, outerHeight - innerHeight].
Size window_chrome_of(const Result<nlohmann::json>& r) {
  if (!r) return {};
  const auto value = r->value("result", nlohmann::json::object()).value("value", nlohmann::json());
  if (!value.is_array() || value.size() != 2 || !value[0].is_number_integer() ||
      !value[1].is_number_integer()) {
    return {};
  }
  const int w = value[0].get<int>();
  const int h = value[1].get<int>();
  // A page that has not been laid out yet answers nonsense: no bar then.
  if (w < 0 || h < 0 || w > kMaxChrome || h > kMaxChrome) return {};
  return Size{w, h};
}

// The first window's own page, titled `title`: no window of the program ever shows a title of
// code.
std::string first_page_url(const std::string& title) {
  std::string escaped;
  for (const char c : title) {
    if (c == '&') {
      escaped += "&amp;";
    } else if (c == '<') {
      escaped += "&lt;";
    } else {
      escaped += c;
    }
  }
  return "data:text/html;charset=utf-8;base64," +
         base64_encode("<!doctype html><title>" + escaped + "</title>");
}

}  // namespace

// One window being built: where it is, what it has learnt so far.
struct ChromiumRuntime::WindowBuild {
  enum class Step {
    FindFirst,       // the first window: the browser's own page target
    OpenerLoading,   // a popup: its opener's application page has to load first
    Opening,         // window.open asked of the opener
    AwaitingTarget,  // the browser has still to announce the popup's target
    Attach,          // attach to the target
    Attaching,
    Configure,  // its domains, scripts, browser window
    Configuring,
    AwaitingXWindow,  // its X window, found under the marker title
    Measuring,        // what the browser's window adds to the content area
    Register,
  };
  WindowDefinition definition;
  bool background = true;
  std::uint64_t serial = 0;
  bool first = false;
  Step step = Step::FindFirst;
  std::string opener;  // label of the window a popup is opened from
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point step_began = began;
  std::chrono::milliseconds opening{0};  // until its target was there
  std::chrono::milliseconds session{0};  // attached and its domains on
  std::chrono::milliseconds x_wait{0};   // its X window found under the marker
  std::string target_id;
  std::string session_id;
  int browser_window = 0;
  int replies = 0;  // of the requests of the current step still to come
  std::optional<std::string> error;
  XWindowId x_window = 0;
  Size chrome;

  void next(Step s) {
    step = s;
    step_began = std::chrono::steady_clock::now();
  }
  bool timed_out() const { return ms_since(step_began).count() > kWindowTimeoutMs; }
  // The title a popup is given until its X window is found.
  std::string marker(const std::string& key) const {
    return "tlp-window:" + key + ":" + definition.label;
  }
};

// Channel messages go to the page through the loop, while the page they were made for is the
// window's current one.
class ChromiumRuntime::Sink : public ChannelSink {
 public:
  explicit Sink(ChromiumRuntime& runtime) : runtime_(runtime) {}
  Result<std::size_t> deliver(const std::string& label, std::uint64_t page, std::uint32_t id,
                              std::uint64_t index, Reply message,
                              std::function<void()> taken) override {
    {
      std::lock_guard lock(runtime_.mutex_);
      auto it = runtime_.pages_.find(label);
      if (it == runtime_.pages_.end() || it->second != page) {
        return fail(std::string(kChannelClosed));
      }
    }
    std::string call;
    if (const auto* bytes = std::get_if<Bytes>(&message)) {
      call = fmt::format(
          "window.__TLP_IPC__&&window.__TLP_IPC__.__deliver({},{},'bytes','{}')", id, index,
          base64_encode({reinterpret_cast<const char*>(bytes->data()), bytes->size()}));
    } else {
      call = fmt::format(
          "window.__TLP_IPC__&&window.__TLP_IPC__.__deliver({},{},'json',{})", id, index,
          std::get<Json>(message).dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    const std::size_t size = call.size();
    ChromiumRuntime* rt = &runtime_;
    // The page has taken the message when its evaluation answers.
    auto queued = runtime_.run_on_main(
        [rt, label, page, call = std::move(call), taken = std::move(taken)]() mutable {
          auto w = rt->windows_.find(label);
          if (rt->page_of(label) != page || w == rt->windows_.end()) {
            taken();
            return;
          }
          rt->cdp_->send("Runtime.evaluate", {{"expression", std::move(call)}}, w->second->session(),
                         [taken = std::move(taken)](Result<nlohmann::json>) { taken(); });
        });
    if (!queued) return std::unexpected(queued.error());
    return size;
  }
  bool may_wait() const override { return !runtime_.on_main_thread(); }

 private:
  ChromiumRuntime& runtime_;
};

ChromiumRuntime::ChromiumRuntime(AppCore& core)
    : core_(core),
      marker_key_(random_call_key().substr(0, 12)),
      sink_(std::make_shared<Sink>(*this)) {}

ChromiumRuntime::~ChromiumRuntime() {
  asset_worker_.reset();
  // The call connections end first (the listener takes their sockets back), then the listener's
  // thread: its intakes look at this runtime's pages.
  road_.reset();
  listener_.reset();
  if (browser_) browser_->terminate();
}

namespace {

Result<std::unique_ptr<X11WindowHold>> start_window_hold(int browser_pid) {
#ifdef TLP_TEST_BUILD
  // Test builds: TLP_TEST_NO_WINDOW_HOLD=1 leaves the windows unheld, for the test that must see
  // a window built hidden show without it.
  if (const char* off = std::getenv("TLP_TEST_NO_WINDOW_HOLD");
      off != nullptr && std::string_view(off) == "1") {
    return fail("fenêtres non retenues (TLP_TEST_NO_WINDOW_HOLD)");
  }
#endif
  return X11WindowHold::start(browser_pid, {kParkedX, kParkedY});
}

}  // namespace

Result<std::unique_ptr<Runtime>> ChromiumRuntime::start(AppCore& core, LaunchOptions options,
                                                        const AssetServer& assets) {
  // A browser that goes away mid-write must end that write with EPIPE, not end the program.
  signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<ChromiumRuntime> rt(new ChromiumRuntime(core));
  auto x11 = X11WindowControl::open();
  if (!x11) return std::unexpected(x11.error());
  rt->x11_ = std::move(*x11);
  rt->wake_ = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!rt->wake_) return std::unexpected(system_error("eventfd"));
  // The first window built at start-up is the person's: its scripts are made while the browser
  // starts.
  const auto& definitions = core.config().windows;
  const auto first = std::ranges::find_if(definitions, &WindowDefinition::create);
  std::string first_page =
      first == definitions.end() ? std::string() : std::string(kAppOrigin) + "/" + first->url;
  rt->asset_worker_ =
      std::make_unique<AssetWorker>(assets, std::move(first_page), [wake = rt->wake_.get()] {
        const std::uint64_t one = 1;
        (void)!write(wake, &one, sizeof one);
      });
  if (std::ranges::none_of(core.config().windows, &WindowDefinition::zoom_hotkeys_enabled)) {
    if (auto r = forget_zoom_levels(options.profile_dir); !r) {
      hostlog::warn(kLog, "niveaux de zoom du profil non oubliés : {}", r.error().text);
    }
  }
  // The first window opens parked out of every monitor, under the title of the window it becomes
  // (its X window is found by it); its page comes once its session intercepts the application
  // origin.
  rt->first_title_ = first != definitions.end() && !first->title.empty()
                         ? first->title
                         : "tlp-window:" + rt->marker_key_ + ":first";
  options.first_url = first_page_url(rt->first_title_);
  options.first_position = {kParkedX, kParkedY};
  auto browser = BrowserProcess::launch(options);
  if (!browser) return std::unexpected(browser.error());
  rt->browser_.emplace(std::move(*browser));
  rt->browser_pid_ = rt->browser_->pid();
  // At once: the browser makes its first window a good while after its launch.
  if (auto hold = start_window_hold(rt->browser_pid_)) {
    rt->hold_ = std::move(*hold);
    rt->x11_->set_holder(rt->hold_->holder());
  } else {
    hostlog::warn(kLog, "{} : les fenêtres construites cachées peuvent apparaître un instant",
                  hold.error().text);
  }
  // Only while a window is built hidden, and never for a window already built.
  rt->x11_->guard_focus(rt->browser_pid_, [rt = rt.get()](XWindowId w) {
    return rt->build_ && !rt->build_->definition.visible &&
           std::ranges::none_of(rt->windows_,
                                [w](const auto& e) { return e.second->own_x_window() == w; });
  });
  rt->cdp_ =
      std::make_unique<CdpConnection>(rt->browser_->to_browser(), rt->browser_->from_browser());
  static SystemClock clock;
  if (auto listener = LoopbackListener::start(std::string(kAppOrigin), clock)) {
    rt->listener_ = std::move(*listener);
    // A page whose scripts or styles another account's connections kept from it loads again,
    // its assets then coming through DevTools.
    ChromiumRuntime* self = rt.get();
    rt->listener_->on_stalled_assets([self](std::vector<std::string> sessions) {
      (void)self->run_on_main([rt = self, sessions = std::move(sessions)] {
        for (const auto& session : sessions) {
          if (rt->cdp_->closed() || !rt->by_session(session)) continue;
          rt->cdp_->send("Page.reload", nlohmann::json::object(), session);
        }
      });
    });
  } else {
    hostlog::warn(kLog, "{} : les réponses binaires passent par DevTools", listener.error().text);
  }
  auto version = rt->cdp_->call("Browser.getVersion", nlohmann::json::object(), {}, 30000);
  if (!version) return fail("le navigateur ne répond pas : " + version.error().text);
  hostlog::info(kLog, "navigateur {} lancé (pid {})", version->value("product", std::string("?")),
                rt->browser_->pid());
  if (rt->listener_) {
    // The pages post their large bodies to the listener themselves: the browser lets the
    // application's origin reach loopback addresses without asking.
    // As patient as the browser's first answer: without it, every body of the pages, bulk ones
    // too, would go through DevTools, whose pipe the windows' own work needs.
    auto granted = rt->cdp_->call(
        "Browser.grantPermissions",
        {{"permissions", nlohmann::json::array({"loopbackNetwork"})}, {"origin", kAppOrigin}}, {},
        30000);
    if (granted) {
      rt->offer_intakes();
      rt->open_call_road();
    } else {
      hostlog::warn(kLog, "accès des pages à 127.0.0.1 refusé ({}) : leurs octets passent par DevTools",
                    granted.error().text);
    }
  }
  return std::unique_ptr<Runtime>(std::move(rt));
}

void ChromiumRuntime::offer_intakes() {
  ChromiumRuntime* rt = this;
  core_.states().manage(LoopbackIntake{
      [rt](const std::string& label, IntakeDestination destination,
           IntakeHandler take) -> Result<std::string> {
        // Bound to the page that asked: bodies stop counting once it is gone.
        const std::uint64_t page = rt->page_of(label);
        if (page == 0) return fail(std::string(kChannelClosed));
        return rt->listener_->open_intake(
            label, destination,
            [rt, label, page, take = std::move(take)](Bytes body, IntakeDone done) {
              if (rt->page_of(label) != page) return done(fail(std::string(kChannelClosed)));
              take(std::move(body), std::move(done));
            });
      },
      [listener = std::weak_ptr<LoopbackListener>(listener_)](const std::string& address) {
        if (auto held = listener.lock()) held->close_intake(address);
      }});
}

void ChromiumRuntime::open_call_road() {
  ChromiumRuntime* rt = this;
  road_ = std::make_shared<CallRoad>([rt](RoadCall call, CallRoad::Reply reply) {
    (void)rt->run_on_main([rt, call = std::move(call), reply = std::move(reply)]() mutable {
      // A call of a document that has gone is not run; its connection is closing.
      if (rt->page_of(call.label) != call.page) return;
      IpcCall ipc{call.label,      std::string(kAppOrigin), std::move(call.command),
                  std::move(call.body), rt->core_.call_key(), std::move(call.body_error)};
      (void)rt->core_.handle_call(std::move(ipc), std::move(reply));
    });
  }, [rt](const std::string& label, std::uint64_t page) {
    // The connection ended under a document that is still there: it gets a fresh ticket.
    (void)rt->run_on_main([rt, label, page] {
      if (rt->page_of(label) != page) return;
      if (auto it = rt->windows_.find(label); it != rt->windows_.end()) {
        rt->offer_call_road(*it->second);
      }
    });
  });
  listener_->open_call_road(road_);
}

void ChromiumRuntime::offer_call_road(ChromiumWindow& window) {
  if (!road_) return;
  const std::string label = window.label();
  const std::uint64_t page = page_of(label);
  const std::string address = listener_->call_road_address(road_->issue(label, page));
  // Only this document gets it: a document that replaced it meanwhile has a newer page, which
  // the ticket does not open. A document whose bridge was not there yet gets another once loaded.
  ChromiumRuntime* rt = this;
  cdp_->send("Runtime.evaluate",
             {{"expression", "window.__TLP_IPC__&&window.__TLP_IPC__.__road(" +
                                 nlohmann::json(address).dump() + ")"},
              {"returnByValue", true}},
             window.session(), [rt, label, page](Result<nlohmann::json> r) {
               const bool taken =
                   r && r->value("result", nlohmann::json::object()).value("value", nlohmann::json()) ==
                            true;
               if (!taken) rt->retry_at_load(label, page).road = true;
             });
}

ChromiumRuntime::LoadRetry& ChromiumRuntime::retry_at_load(const std::string& label,
                                                           std::uint64_t page) {
  auto& retry = load_retries_[label];
  if (retry.page != page) retry = LoadRetry{page};
  return retry;
}

void ChromiumRuntime::forget_history(ChromiumWindow& window) {
  ChromiumRuntime* rt = this;
  const std::string label = window.label();
  const std::uint64_t page = page_of(label);
  cdp_->send("Page.resetNavigationHistory", nlohmann::json::object(), window.session(),
             [rt, label, page](Result<nlohmann::json> r) {
               if (!r && rt->page_of(label) == page) rt->retry_at_load(label, page).history = true;
             });
}

void ChromiumRuntime::send_back(ChromiumWindow& window, int attempts) {
  ChromiumRuntime* rt = this;
  const std::string label = window.label();
  const std::uint64_t page = page_of(label);
  cdp_->send("Page.navigate", {{"url", std::string(kAppOrigin) + "/" + window.definition().url}},
             window.session(), [rt, label, page, attempts](Result<nlohmann::json> r) {
               const bool cut_short = !r || r->contains("errorText");
               // A document committed since (the page, or wherever the browser went) decides.
               if (!cut_short || attempts <= 1 || rt->page_of(label) != page) return;
               auto w = rt->windows_.find(label);
               if (w == rt->windows_.end()) return;
               hostlog::warn(kLog, "le retour de la fenêtre {} à sa page a été interrompu ({}) : il est repris",
                             label, r ? r->value("errorText", std::string()) : r.error().text);
               rt->send_back(*w->second, attempts - 1);
             });
}

std::uint64_t ChromiumRuntime::page_of(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(label);
  return it == pages_.end() ? 0 : it->second;
}

void ChromiumRuntime::next_page(const std::string& label) {
  std::uint64_t page = 0;
  {
    std::lock_guard lock(mutex_);
    page = ++pages_[label];
  }
  if (listener_) listener_->close_intakes_of(label);
  if (road_) road_->revoke(label);
  channels_.page_changed(label, page);
}

std::shared_ptr<Window> ChromiumRuntime::window(std::string_view label) {
  // The window list belongs to the main thread, which changes it; elsewhere there is none.
  if (!on_main_thread()) return nullptr;
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> ChromiumRuntime::windows() {
  if (!on_main_thread()) return {};
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& label : order_) out.push_back(windows_.at(label));
  return out;
}

std::shared_ptr<ChromiumWindow> ChromiumRuntime::by_session(const std::string& session) {
  auto it = session_labels_.find(session);
  if (it == session_labels_.end()) return nullptr;
  auto w = windows_.find(it->second);
  return w == windows_.end() ? nullptr : w->second;
}

bool ChromiumRuntime::pump_until(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const bool was = std::exchange(deferring_, true);
  bool ok = false;
  while (!(ok = done())) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || cdp_->closed()) break;
    pollfd p[2] = {{cdp_->read_fd(), POLLIN, 0},
                   {cdp_->writing() ? cdp_->write_fd() : -1, POLLOUT, 0}};
    poll(p, 2, static_cast<int>(std::min<long>(left.count(), 50)));
    cdp_->pump([this](const std::string& m, const nlohmann::json& p, const std::string& s) {
      on_event(m, p, s);
    });
    // A window operation may wait on a page that loads meanwhile (an opener).
    fulfil_assets();
    x11_->process_events();
  }
  deferring_ = was;
  return ok;
}

Result<std::shared_ptr<Window>> ChromiumRuntime::create_window(const WindowDefinition& definition) {
  if (!on_main_thread()) return fail("window operation outside the main thread");
  if (windows_.count(definition.label) != 0) {
    return fail("a window labelled " + definition.label + " already exists");
  }
  const auto queued = std::ranges::find_if(queued_builds_, [&definition](const QueuedBuild& q) {
    return q.definition.label == definition.label;
  });
  const bool building =
      (build_ && build_->definition.label == definition.label) || queued != queued_builds_.end();
  // A window of build_windows that is still to come is the one asked for: its build is awaited.
  if (!building) queued_builds_.push_back(QueuedBuild{definition, false});
  build_outcomes_.erase(definition.label);
  const std::string label = definition.label;
  auto ended = [this, &label] {
    advance_builds();
    return windows_.count(label) != 0 || build_outcomes_.count(label) != 0;
  };
  // Every step has its own time limit; this one only guards against a build that never ends.
  const bool done = pump_until(ended, 6 * kWindowTimeoutMs);
  std::optional<Error> outcome;
  if (auto it = build_outcomes_.find(label); it != build_outcomes_.end()) {
    outcome = std::move(it->second);
    build_outcomes_.erase(it);
  }
  // A browser that ended while its windows were being made is reported at once, not when the
  // loop starts: until then another launch would hand over to a program with nothing to show.
  if (cdp_->closed()) browser_gone();
  if (auto w = windows_.find(label); w != windows_.end()) return std::shared_ptr<Window>(w->second);
  if (outcome) return std::unexpected(*outcome);
  return fail(done ? "window " + label + " not built" : "the build of " + label + " did not end");
}

void ChromiumRuntime::build_windows(std::vector<WindowDefinition> definitions,
                                    std::function<void(std::vector<BuildFailure>)> done) {
  for (auto& d : definitions) queued_builds_.push_back(QueuedBuild{std::move(d), true});
  builds_done_ = std::move(done);
  advance_builds();
}

void ChromiumRuntime::when_built(const std::string& label, BuildWait then) {
  if (!on_main_thread()) {
    // The loop asks again; a loop that takes no more work drops the wait with the call it holds.
    (void)run_on_main([this, label, then = std::move(then)]() mutable {
      when_built(label, std::move(then));
    });
    return;
  }
  if (!build_pending(label)) return then(std::nullopt);
  build_waiters_.emplace_back(label, std::move(then));
}

void ChromiumRuntime::build_window(const WindowDefinition& definition, BuildWait then) {
  if (!on_main_thread()) {
    (void)run_on_main([this, definition, then = std::move(then)]() mutable {
      build_window(definition, std::move(then));
    });
    return;
  }
  const std::string label = definition.label;
  if (windows_.count(label) == 0 && !build_pending(label)) {
    queued_builds_.push_back(QueuedBuild{definition, false});
    build_outcomes_.erase(label);
    // Built by the loop's own turns (advance_builds), step by step.
    const std::uint64_t one = 1;
    (void)!write(wake_.get(), &one, sizeof one);
  }
  when_built(label, [this, label, then = std::move(then)](std::optional<Error> failed) {
    // Its outcome is told here; no create_window waits for it.
    build_outcomes_.erase(label);
    then(std::move(failed));
  });
}

bool ChromiumRuntime::build_pending(const std::string& label) const {
  if (label.empty()) return build_ != nullptr || !queued_builds_.empty();
  if (windows_.count(label) != 0) return false;
  return (build_ && build_->definition.label == label) ||
         std::ranges::any_of(queued_builds_,
                             [&label](const QueuedBuild& q) { return q.definition.label == label; });
}

void ChromiumRuntime::wake_build_waiters(const std::string& label,
                                         const std::optional<std::string>& error) {
  const bool all_ended = !build_pending("");
  for (auto it = build_waiters_.begin(); it != build_waiters_.end();) {
    const bool mine = it->first == label;
    if (!mine && !(it->first.empty() && all_ended)) {
      ++it;
      continue;
    }
    std::optional<Error> outcome;
    if (mine && error) outcome = Error{0, *error};
    // As a task of the loop: a build may end inside a window operation, where no command runs.
    (void)run_on_main([then = std::move(it->second), outcome = std::move(outcome)] {
      then(outcome);
    });
    it = build_waiters_.erase(it);
  }
}

CdpReply ChromiumRuntime::build_reply(
    std::uint64_t serial, std::function<void(WindowBuild&, Result<nlohmann::json>)> take) {
  return [this, serial, take = std::move(take)](Result<nlohmann::json> r) {
    if (!build_ || build_->serial != serial) return;
    take(*build_, std::move(r));
    advance_builds();
  };
}

bool ChromiumRuntime::build_polls() const {
  // Every step has a time limit, and some wait for what no event announces.
  return build_ != nullptr;
}

void ChromiumRuntime::advance_builds() {
  // A reply may come inside a step's own send (the pipe found closed): the step in progress
  // finishes first, and the builds go on from there.
  if (advancing_) {
    advance_again_ = true;
    return;
  }
  advancing_ = true;
  do {
    advance_again_ = false;
    if (!build_ && !queued_builds_.empty()) {
      auto q = std::move(queued_builds_.front());
      queued_builds_.pop_front();
      build_ = std::make_unique<WindowBuild>();
      build_->definition = std::move(q.definition);
      build_->background = q.background;
      build_->serial = ++build_serial_;
      build_->first = !first_adopted_;
      if (!build_->first) {
        build_->step = WindowBuild::Step::OpenerLoading;
        if (!order_.empty()) build_->opener = order_.front();
      }
    }
    hold_while_building();
    if (build_) {
      step_build(*build_);
    } else if (builds_done_) {
      // The hook that follows runs as a task of the loop, never inside a window operation.
      (void)run_on_main(
          [done = std::exchange(builds_done_, nullptr),
           failed = std::exchange(build_failures_, {})]() mutable { done(std::move(failed)); });
    }
  } while (advance_again_);
  advancing_ = false;
  hold_while_building();
}

void ChromiumRuntime::hold_while_building() {
  // Before the first window is adopted, the browser makes it on its own.
  if (hold_) hold_->hold_new_windows(!first_adopted_ || build_pending(""));
}

void ChromiumRuntime::end_build(std::optional<std::string> error) {
  WindowBuild& b = *build_;
  if (error) {
    if (!b.target_id.empty()) cdp_->send("Target.closeTarget", {{"targetId", b.target_id}});
    if (b.step == WindowBuild::Step::Opening || b.step == WindowBuild::Step::AwaitingTarget) {
      // A window of this opener that comes later is not taken for the next one asked for: it is
      // closed as one the program did not ask for.
      pending_popup_opener_.clear();
      pending_popup_target_.clear();
    }
    if (b.background) build_failures_.push_back({b.definition.label, Error{0, *error}});
  } else {
    hostlog::info(kLog,
                  "fenêtre {} construite en {} ms (ouverture {} ms, session {} ms, attente de sa "
                  "fenêtre X {} ms)",
                  b.definition.label, ms_since(b.began).count(), b.opening.count(),
                  b.session.count(), b.x_wait.count());
  }
  if (!b.background) {
    build_outcomes_[b.definition.label] =
        error ? std::optional<Error>(Error{0, *error}) : std::optional<Error>();
  }
  const std::string label = b.definition.label;
  build_.reset();
  wake_build_waiters(label, error);
  advance_again_ = true;
}

void ChromiumRuntime::step_build(WindowBuild& b) {
  using Step = WindowBuild::Step;
  if (b.error) return end_build(*b.error);
  if (cdp_->closed()) return end_build(std::string(kBrowserGoneText));
  const std::uint64_t serial = b.serial;
  switch (b.step) {
    case Step::FindFirst: {
      b.next(Step::AwaitingTarget);
      b.replies = 1;
      cdp_->send("Target.getTargets", nlohmann::json::object(), {},
                 build_reply(serial, [](WindowBuild& b, Result<nlohmann::json> r) {
                   b.replies = 0;
                   if (!r) {
                     b.error = r.error().text;
                     return;
                   }
                   for (const auto& t : r->value("targetInfos", nlohmann::json::array())) {
                     if (t.value("type", "") == "page") b.target_id = t.value("targetId", "");
                   }
                   if (b.target_id.empty()) b.error = "the browser has no window";
                 }));
      return;
    }
    case Step::OpenerLoading: {
      const auto opener = windows_.find(b.opener);
      if (opener == windows_.end()) {
        return end_build("no window to open " + b.definition.label + " from");
      }
      // Opened from the application page once it is there. (From the opener's first, blank
      // document, window.open works too, but with another DevTools client attached, as in tests,
      // the application page then sometimes never loaded.) A window of start-up waits until that
      // page has loaded: the person's window then loads with the machine to itself, and the
      // others come after it.
      const bool loaded = loaded_pages_.contains(b.opener) &&
                          loaded_pages_.at(b.opener) == page_of(b.opener);
      if (!on_app_origin(opener->second->navigation.url()) ||
          (b.background && !loaded && !b.timed_out())) {
        if (b.timed_out()) return end_build("the page of " + b.opener + " did not load");
        return;
      }
      pending_popup_opener_ = opener->second->target_id();
      pending_popup_target_.clear();
      // Without an opener the window is a browsing context group of its own, and so gets a
      // renderer of its own: a window loading beside the main page never holds that page's thread.
      const std::string script = fmt::format(
          "window.open('about:blank', '_blank', 'noopener,popup,width={},height={}')",
          static_cast<int>(b.definition.width), static_cast<int>(b.definition.height));
      b.next(Step::Opening);
      cdp_->send("Runtime.evaluate",
                 {{"expression", script}, {"userGesture", true}, {"returnByValue", true}},
                 opener->second->session(),
                 build_reply(serial, [](WindowBuild& b, Result<nlohmann::json> r) {
                   if (!r) {
                     b.error = r.error().text;
                   } else {
                     b.next(Step::AwaitingTarget);
                   }
                 }));
      return;
    }
    case Step::Opening:
    case Step::Attaching:
    case Step::Configuring:
    case Step::Measuring:
      // Their replies move them on; a browser that gives none ends the build.
      if (b.timed_out()) return end_build(b.definition.label + ": no reply from the browser");
      return;
    case Step::AwaitingTarget: {
      if (b.first) {
        if (b.replies > 0) {
          if (b.timed_out()) return end_build("Target.getTargets: no reply from the browser");
          return;
        }
      } else if (pending_popup_target_.empty()) {
        if (b.timed_out()) {
          return end_build("the browser opened no window for " + b.definition.label);
        }
        return;
      } else {
        b.target_id = std::exchange(pending_popup_target_, {});
        pending_popup_opener_.clear();
      }
      b.opening = ms_since(b.began);
      b.next(Step::Attach);
      [[fallthrough]];
    }
    case Step::Attach: {
      own_targets_.insert(b.target_id);
      b.next(Step::Attaching);
      cdp_->send("Target.attachToTarget", {{"targetId", b.target_id}, {"flatten", true}}, {},
                 build_reply(serial, [](WindowBuild& b, Result<nlohmann::json> r) {
                   if (!r) {
                     b.error = r.error().text;
                     return;
                   }
                   b.session_id = r->value("sessionId", "");
                   b.next(Step::Configure);
                 }));
      return;
    }
    case Step::Configure: {
      b.next(Step::Configuring);
      // Sent together: the browser answers each in turn, and the step ends with the last reply.
      std::vector<std::pair<std::string, nlohmann::json>> on_session = {
          {"Page.enable", nlohmann::json::object()},
          {"Inspector.enable", nlohmann::json::object()},
          {"Fetch.enable",
           {{"patterns",
             nlohmann::json::array(
                 {{{"urlPattern", std::string(kAppOrigin) + "/*"}},
                  {{"urlPattern", std::string(kIpcOrigin) + "/*"}},
                  // Every document, so that a window never leaves the application origin.
                  {{"urlPattern", "*"}, {"resourceType", "Document"}}})}}},
          {"Page.addScriptToEvaluateOnNewDocument",
           {{"source", bridge_script(core_.call_key(), b.definition.label)}}}};
      if (!b.definition.zoom_hotkeys_enabled) {
        on_session.emplace_back("Page.addScriptToEvaluateOnNewDocument",
                                nlohmann::json{{"source", kZoomGuard}});
      }
      if (!b.first) {
        // The marker its X window is found by.
        on_session.emplace_back(
            "Runtime.evaluate",
            nlohmann::json{{"expression", fmt::format("document.title = '{}'", b.marker(marker_key_))}});
      }
      b.replies = static_cast<int>(on_session.size()) + 1;
      auto counted = [](WindowBuild& b, const Result<nlohmann::json>& r) {
        if (!r && !b.error) b.error = r.error().text;
        if (--b.replies == 0 && !b.error) {
          b.session = ms_since(b.began) - b.opening;
          b.next(Step::AwaitingXWindow);
        }
      };
      for (auto& [method, params] : on_session) {
        cdp_->send(method, std::move(params), b.session_id,
                   build_reply(serial, [counted](WindowBuild& b, Result<nlohmann::json> r) {
                     counted(b, r);
                   }));
      }
      const int width = static_cast<int>(b.definition.width);
      const int height = static_cast<int>(b.definition.height);
      cdp_->send("Browser.getWindowForTarget", {{"targetId", b.target_id}}, {},
                 build_reply(serial, [this, counted, width, height](WindowBuild& b,
                                                                    Result<nlohmann::json> r) {
                   if (r) {
                     b.browser_window = r->value("windowId", 0);
                     // Parked out of every monitor until shown; the first window was born there.
                     cdp_->send("Browser.setWindowBounds", {{"windowId", b.browser_window},
                                                            {"bounds",
                                                             {{"left", kParkedX},
                                                              {"top", kParkedY},
                                                              {"width", width},
                                                              {"height", height}}}});
                   }
                   counted(b, r);
                 }));
      return;
    }
    case Step::AwaitingXWindow: {
      const auto xw =
          x11_->find_window(browser_pid_, b.first ? first_title_ : b.marker(marker_key_));
      if (!xw) {
        if (b.timed_out()) return end_build("X window of " + b.definition.label + " not found");
        return;
      }
      b.x_wait = ms_since(b.step_began);
      b.x_window = *xw;
      if (!b.definition.visible) {
        // The window manager gave the new window the focus when the browser mapped it (the
        // guard has given it back since, unless the browser took it again): withdrawn, it would
        // leave the focus to nothing. It goes to the person's window, ours or another program's,
        // so keys the person types while the windows are built stay there. A window minimised
        // meanwhile stays so.
        (void)x11_->withdraw(b.x_window);
        x11_->give_focus_back();
      }
      (void)x11_->keep_title(b.x_window, b.definition.title);
      if (const auto& icon = core_.config().default_icon) (void)x11_->keep_icon(b.x_window, *icon);
      b.next(Step::Measuring);
      cdp_->send("Runtime.evaluate",
                 {{"expression", "[outerWidth - innerWidth, outerHeight - innerHeight]"},
                  {"returnByValue", true}},
                 b.session_id, build_reply(serial, [](WindowBuild& b, Result<nlohmann::json> r) {
                   b.chrome = window_chrome_of(r);
                   b.next(Step::Register);
                 }));
      return;
    }
    case Step::Register:
      register_window(b);
      return end_build(std::nullopt);
  }
}

void ChromiumRuntime::register_window(WindowBuild& b) {
  const WindowDefinition& definition = b.definition;
  // The definition sizes the content area; the browser's window adds its own bar to it.
  cdp_->send("Browser.setWindowBounds",
             {{"windowId", b.browser_window},
              {"bounds",
               {{"width", static_cast<int>(definition.width) + b.chrome.width},
                {"height", static_cast<int>(definition.height) + b.chrome.height}}}});
  if (definition.min_width || definition.min_height) {
    (void)x11_->set_min_size(
        b.x_window,
        Size{static_cast<std::int32_t>(definition.min_width.value_or(0)) + b.chrome.width,
             static_cast<std::int32_t>(definition.min_height.value_or(0)) + b.chrome.height});
  }
  (void)x11_->set_above(b.x_window, definition.always_on_top);

  WindowHost& host = *this;
  auto w = std::make_shared<ChromiumWindow>(host, definition, b.target_id, b.session_id,
                                            b.browser_window, b.x_window, b.chrome);
  windows_.emplace(definition.label, w);
  order_.push_back(definition.label);
  session_labels_[b.session_id] = definition.label;
  if (b.first) {
    first_adopted_ = true;
    // From now on every new page target is announced, so windows that a page opens on its own
    // can be closed.
    cdp_->send("Target.setDiscoverTargets", {{"discover", true}});
  }
  next_page(definition.label);
  cdp_->send("Runtime.runIfWaitingForDebugger", nlohmann::json::object(), b.session_id);
  cdp_->send("Page.navigate", {{"url", std::string(kAppOrigin) + "/" + definition.url}},
             b.session_id);
  if (definition.visible) (void)w->show();
}

void ChromiumRuntime::lock_out_devtools() {
  devtools_locked_ = true;
  auto targets = cdp_->call("Target.getTargets", nlohmann::json::object());
  if (!targets) return;
  for (const auto& t : targets->value("targetInfos", nlohmann::json::array())) {
    if (t.value("url", "").starts_with("devtools://")) {
      cdp_->send("Target.closeTarget", {{"targetId", t.value("targetId", "")}});
    }
  }
}

void ChromiumRuntime::forget(std::string label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  auto w = it->second;
  w->mark_destroyed();
  x11_->forget(w->own_x_window());
  session_labels_.erase(w->session());
  windows_.erase(it);
  std::erase(order_, label);
  loaded_pages_.erase(label);
  {
    std::lock_guard lock(mutex_);
    pages_.erase(label);
  }
  if (road_) road_->revoke(label);
  channels_.page_changed(label, 0);
  WindowEvent event(WindowEvent::Kind::Destroyed);
  core_.window_event(*w, event);
}

void ChromiumRuntime::close_request(ChromiumWindow& window) {
  WindowEvent event(WindowEvent::Kind::CloseRequested);
  auto keep = windows_.at(window.label());
  core_.window_event(window, event);
  if (event.close_prevented() || !windows_.count(keep->label())) return;
  (void)keep->destroy();
}

void ChromiumRuntime::emit(const std::string& event, const Json& payload) {
  const std::string script =
      fmt::format("window.dispatchEvent(new CustomEvent({}, {{detail: {}}}))", Json(event).dump(),
                  payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  (void)run_on_main([this, script] {
    for (const auto& [label, w] : windows_) {
      cdp_->send("Runtime.evaluate", {{"expression", script}}, w->session());
    }
  });
}

Result<void> ChromiumRuntime::run_on_main(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (!accepting_) return fail("the event loop no longer takes work");
    tasks_.push_back(std::move(task));
  }
  const std::uint64_t one = 1;
  (void)!write(wake_.get(), &one, sizeof one);
  return {};
}

void ChromiumRuntime::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    if (!exit_code_) exit_code_ = code;
  }
  const std::uint64_t one = 1;
  (void)!write(wake_.get(), &one, sizeof one);
}

std::optional<int> ChromiumRuntime::browser_pid() {
  const int pid = browser_pid_;
  if (pid <= 0) return std::nullopt;
  return pid;
}

Result<Channel> ChromiumRuntime::channel(const std::string& window_label, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(window_label);
  if (it == pages_.end()) return fail(std::string(kChannelClosed));
  return channels_.make(sink_, window_label, it->second, id);
}

void ChromiumRuntime::run_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty() || exit_code_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

int ChromiumRuntime::run(std::function<void()> started, Ending ending) {
  started();
  // From here the loop serves the pages' calls and the browser's events: it waits on nothing else.
  std::optional<platform::ServingMark> serving(std::in_place, "the event loop and the pages' calls");
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (exit_code_) break;
    }
    while (!deferred_.empty()) {
      auto [m, p, s] = std::move(deferred_.front());
      deferred_.pop_front();
      on_event(m, p, s);
    }
    pollfd fds[4] = {{wake_.get(), POLLIN, 0},
                     {cdp_->closed() ? -1 : cdp_->read_fd(), POLLIN, 0},
                     {x11_->fd(), POLLIN, 0},
                     {!cdp_->closed() && cdp_->writing() ? cdp_->write_fd() : -1, POLLOUT, 0}};
    x11_->process_events();
    // Messages a call() read along with its reply are handed out without waiting for more; a
    // build under way is looked at again every 50 ms.
    int timeout = cdp_->closed()            ? 500
                  : cdp_->holds_messages() ? 0
                  : build_polls()          ? 50
                                           : -1;
    // A window request not yet seen carried out is made again on time.
    if (const auto again = x11_->next_request_in_ms()) {
      const int ms = static_cast<int>(std::min<std::uint64_t>(*again, 60'000));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    if (poll(fds, 4, timeout) < 0 && errno != EINTR) {
      panic("event loop poll failed: " + os_error_text(errno));
    }
    if (fds[0].revents != 0) {
      std::uint64_t n = 0;
      (void)!read(wake_.get(), &n, sizeof n);
    }
    if (!cdp_->closed()) {
      cdp_->pump([this](const std::string& m, const nlohmann::json& p, const std::string& s) {
        on_event(m, p, s);
      });
    }
    fulfil_assets();
    // The pipe may also have closed inside a window operation.
    if (cdp_->closed()) browser_gone();
    x11_->process_events();
    advance_builds();
    run_tasks();
  }
  serving.reset();
  int code = 0;
  {
    std::lock_guard lock(mutex_);
    accepting_ = false;
    code = *exit_code_;
  }
  hostlog::info(kLog, "fin de la boucle d'événements (code {}) : arrêt du navigateur", code);
  channels_.close_all();
  {
    // The browser takes its time to end (seconds on a loaded machine): what the program finishes
    // meanwhile does not wait for it.
    NamedThread browser_end("browser-end", [this](std::stop_token) {
      const auto since = std::chrono::steady_clock::now();
      const auto how = browser_->terminate();
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - since);
      if (how == BrowserProcess::Ending::Killed) {
        hostlog::warn(kLog, "navigateur tué après {} ms (il ne s'est pas terminé de lui-même)",
                      took.count());
      } else {
        hostlog::info(kLog, "navigateur arrêté en {} ms", took.count());
      }
    });
    if (ending) ending(code);
  }
  return code;
}

void ChromiumRuntime::browser_gone() {
  if (browser_reported_gone_) return;
  browser_reported_gone_ = true;
  int status = 0;
  for (int i = 0; i < 100 && !browser_->poll_exit(); ++i) usleep(10000);
  if (auto s = browser_->poll_exit()) status = *s;
  const std::int32_t code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  hostlog::warn(kLog, "le navigateur s'est terminé (code {})", code);
  // No window of this process can be shown any more: later launches start on their own.
  core_.browser_gone();
  {
    std::lock_guard lock(mutex_);
    pages_.clear();
  }
  channels_.close_all();
  // A browser that went with the X server: the loss has started the program's exit already and no
  // window can come back, so nothing is recovered (nor a relaunch asked for).
  if (x11_->server_gone()) return;
  auto all = windows_;
  for (auto& [label, w] : all) w->report_failure(ProcessFailure{0, code});
}

void ChromiumRuntime::on_event(const std::string& method, const nlohmann::json& params,
                               const std::string& session) {
  // Inside a window operation only what needs no hook or command is handled; the rest waits for
  // the loop.
  if (deferring_) {
    const bool ipc = method == "Fetch.requestPaused" &&
                     member(params, "request").value("url", "").starts_with(kIpcOrigin);
    if (ipc || method == "Page.javascriptDialogOpening" || method == "Target.targetDestroyed" ||
        method == "Inspector.targetCrashed" || method == "Page.loadEventFired") {
      deferred_.emplace_back(method, params, session);
      return;
    }
  }
  if (method == "Fetch.requestPaused") {
    on_request(params, session);
  } else if (method == "Target.targetCreated") {
    const auto& info = params.value("targetInfo", nlohmann::json::object());
    if (devtools_locked_ && info.value("url", "").starts_with("devtools://")) {
      cdp_->send("Target.closeTarget", {{"targetId", info.value("targetId", "")}});
      return;
    }
    if (info.value("type", "") != "page") return;
    const std::string id = info.value("targetId", "");
    if (own_targets_.count(id) != 0) return;
    if (!pending_popup_opener_.empty() && pending_popup_target_.empty() &&
        info.value("openerId", "") == pending_popup_opener_) {
      pending_popup_target_ = id;
      return;
    }
    if (info.value("url", "").starts_with("devtools://") && devtools_allowed()) return;
    // A window the program did not ask for (a page's own window.open, or developer tools that
    // are not allowed): closed at once.
    hostlog::warn(kLog, "fenêtre ouverte par une page refermée : {}", info.value("url", ""));
    cdp_->send("Target.closeTarget", {{"targetId", id}});
  } else if (method == "Target.targetDestroyed") {
    const std::string id = params.value("targetId", "");
    for (const auto& [label, w] : windows_) {
      if (w->target_id() == id) {
        // A window the browser closed by itself, its close button's question unasked.
        if (!w->closed_by_program()) {
          hostlog::info(kLog, "fenêtre {} fermée par le navigateur", label);
        }
        forget(label);
        break;
      }
    }
  } else if (method == "Inspector.targetCrashed") {
    if (auto w = by_session(session)) {
      next_page(w->label());
      hostlog::warn(kLog, "le processus de rendu de la fenêtre {} s'est terminé", w->label());
      w->report_failure(ProcessFailure{1, 0});
    }
  } else if (method == "Page.frameNavigated") {
    const auto& frame = params.value("frame", nlohmann::json::object());
    if (frame.contains("parentId")) return;
    if (auto w = by_session(session)) {
      next_page(w->label());
      const auto commit = w->navigation.committed(frame.value("id", ""), frame.value("url", ""));
      const std::string& url = w->navigation.url();
      if (commit == WindowNavigation::Commit::SentBack) {
        hostlog::warn(kLog, "la fenêtre {} a quitté l'application : sa page est rechargée",
                      w->label());
        send_back(*w, kSendBackAttempts);
        return;
      }
      if (commit == WindowNavigation::Commit::OnApp) {
        // No step back out of the application (to the window's first blank or data: document):
        // the back key and mouse button have nowhere to go.
        forget_history(*w);
        offer_call_road(*w);
      }
      if (deferring_) {
        deferred_.emplace_back("tlp.pageLoadStarted", nlohmann::json{{"url", url}}, session);
      } else {
        core_.page_load(*w, PageLoad{PageLoad::Phase::Started, url});
      }
    }
  } else if (method == "tlp.pageLoadStarted") {
    if (auto w = by_session(session)) {
      core_.page_load(*w, PageLoad{PageLoad::Phase::Started, params.value("url", "")});
    }
  } else if (method == "Page.frameStartedNavigating") {
    if (auto w = by_session(session)) w->navigation.started(params.value("frameId", ""));
  } else if (method == "Page.frameStoppedLoading") {
    if (auto w = by_session(session)) w->navigation.stopped(params.value("frameId", ""));
  } else if (method == "Page.frameRequestedNavigation") {
    if (auto w = by_session(session)) {
      w->navigation.requested(params.value("frameId", ""),
                              params.value("disposition", "") == "currentTab");
    }
  } else if (method == "Page.loadEventFired") {
    if (auto w = by_session(session)) {
      loaded_pages_[w->label()] = page_of(w->label());
      if (auto found = load_retries_.find(w->label()); found != load_retries_.end()) {
        const LoadRetry retry = found->second;
        load_retries_.erase(found);
        if (retry.page == page_of(w->label())) {
          if (retry.road) offer_call_road(*w);
          if (retry.history) forget_history(*w);
        }
      }
      grant_close_guard(*w);
      core_.page_load(*w, PageLoad{PageLoad::Phase::Finished, w->navigation.url()});
    }
  } else if (method == "Page.javascriptDialogOpening") {
    auto w = by_session(session);
    if (!w || params.value("type", "") != "beforeunload") return;
    // The page's unload guard: a navigation goes ahead; the close button becomes a close request.
    const bool navigation =
        w->navigation.unload_question() == WindowNavigation::Unload::Navigate;
    hostlog::info(kLog, "fenêtre {} : question avant de quitter la page → {}", w->label(),
                  navigation ? "navigation, acceptée" : "bouton de fermeture, demande de fermeture");
    cdp_->send("Page.handleJavaScriptDialog", {{"accept", navigation}}, session);
    if (!navigation) close_request(*w);
  }
}

bool ChromiumRuntime::devtools_allowed() const {
  // Only test builds offer the developer tools, and only while no window forbids them.
#ifdef TLP_TEST_BUILD
  for (const auto& d : core_.config().windows) {
    if (d.devtools == false) return false;
  }
  return true;
#else
  return false;
#endif
}

void ChromiumRuntime::grant_close_guard(ChromiumWindow& window) {
  // Chromium asks a page before closing its window only once the page has had a user gesture;
  // an evaluation marked as a gesture gives it one, so that a click on the close button becomes
  // a close request even before the user touched the page.
  cdp_->send("Runtime.evaluate", {{"expression", "0"}, {"userGesture", true}}, window.session());
}

void ChromiumRuntime::fulfil(const std::string& session, const std::string& request_id,
                             const HttpResponse& r) {
  fulfil(session, request_id, r, base64_encode(r.body));
}

void ChromiumRuntime::fulfil(const std::string& session, const std::string& request_id,
                             const HttpResponse& r, std::string_view body_base64) {
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [k, v] : r.headers) headers.push_back({{"name", k}, {"value", v}});
  cdp_->send_with_text(
      "Fetch.fulfillRequest",
      {{"requestId", request_id}, {"responseCode", r.status}, {"responseHeaders", headers}}, "body",
      body_base64, session);
}

void ChromiumRuntime::fulfil_assets() {
  if (!asset_worker_ || cdp_->closed()) return;
  // A request of a window that has gone meanwhile is answered too: the browser drops it.
  for (const auto& a : asset_worker_->take()) {
    const AssetWorker::Made& made = *a.made;
    if (made.bytes && listener_ && !listener_->contested()) {
      // The request goes on, inside the browser, to the listener that holds the bytes (unless
      // another account is at its door: then they come in the message, whatever it costs).
      cdp_->send("Fetch.continueRequest",
                 {{"requestId", a.request_id},
                  {"url", listener_->offer_asset(made.bytes, made.response.headers, a.session)}},
                 a.session);
    } else if (made.bytes) {
      fulfil(a.session, a.request_id, made.response,
             base64_encode(std::string_view(reinterpret_cast<const char*>(made.bytes->data()),
                                            made.bytes->size())));
    } else {
      fulfil(a.session, a.request_id, made.response, made.body_base64);
    }
  }
}

void ChromiumRuntime::refuse(const std::string& session, const std::string& request_id) {
  // "Aborted" cancels a navigation without committing an error page: the window keeps its page.
  cdp_->send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "Aborted"}}, session);
}

void ChromiumRuntime::on_request(const nlohmann::json& params, const std::string& session) {
  const std::string request_id = params.value("requestId", "");
  const auto& request = member(params, "request");
  const std::string url = request.value("url", "");
  auto w = by_session(session);
  if (!w) {
    refuse(session, request_id);
    return;
  }
  if (auto address = read_call_address(url)) {
    on_ipc_request(params, session, *w, std::move(*address));
    return;
  }
  if (on_app_origin(url)) {
    asset_worker_->serve(session, request_id, url);
    return;
  }
  // A document elsewhere: the window stays on the application origin.
  hostlog::warn(kLog, "navigation de la fenêtre {} hors de l'application refusée", w->label());
  refuse(session, request_id);
  if (w->navigation.refused(params.value("frameId", ""))) {
    // The page has already run its unload work (its beforeunload handlers ran before the
    // request): load it again so that it starts over, rather than stay half torn down.
    cdp_->send("Page.reload", nlohmann::json::object(), session);
  }
}

void ChromiumRuntime::on_ipc_request(const nlohmann::json& params, const std::string& session,
                                     ChromiumWindow& window, CallAddress address) {
  const std::string request_id = params.value("requestId", "");
  const auto& request = member(params, "request");
  const std::string method = request.value("method", "");
  const std::string origin(kAppOrigin);
  const std::vector<std::pair<std::string, std::string>> cors = {
      {"Access-Control-Allow-Origin", origin}, {"Cache-Control", "no-store"}};
  if (method != "POST") {
    fulfil(session, request_id, HttpResponse{405, cors, ""});
    return;
  }
  Body body = Json::object();
  // A body the command cannot read (too large, not JSON, nested too deep, or a key given twice)
  // is refused with the argument-error text before any command runs; its size is known before
  // anything is decoded.
  std::optional<std::string> refusal;
  if (const std::size_t size = body_size(request); size > kMaxCallBodyBytes) {
    refusal = body_too_large_text(address.command, size);
  } else {
    refusal = read_call_body(address.command, body_text(request, size), address.raw, body);
  }
  IpcCall call{window.label(),
               header(request.value("headers", nlohmann::json::object()), "Origin"),
               std::move(address.command),
               std::move(body),
               std::move(address.key),
               std::nullopt};
  ChromiumRuntime* rt = this;
  auto answer = [rt, session, request_id, cors](Answer a) {
    auto send = [rt, session, request_id, cors, a = std::move(a)]() mutable {
      HttpResponse r{200, cors, ""};
      auto* bytes = a.ok ? std::get_if<Bytes>(&a.reply) : nullptr;
      if (bytes != nullptr && rt->listener_ && !rt->listener_->contested()) {
        // The call goes on, inside the browser, to the listener that holds its bytes.
        rt->cdp_->send("Fetch.continueRequest",
                       {{"requestId", request_id}, {"url", rt->listener_->offer(std::move(*bytes))}},
                       session);
        return;
      }
      if (!a.ok) {
        r.status = 400;
        r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        r.body = a.error;
      } else if (bytes != nullptr) {
        r.headers.emplace_back("Content-Type", "application/octet-stream");
        r.body.assign(bytes->begin(), bytes->end());
      } else {
        r.headers.emplace_back("Content-Type", "application/json");
        append_reply_json(r.body, std::get<Json>(a.reply));
      }
      rt->fulfil(session, request_id, r);
    };
    if (::on_main_thread()) {
      send();
    } else {
      (void)rt->run_on_main(std::move(send));
    }
  };
  call.body_error = std::move(refusal);
  if (core_.handle_call(std::move(call), std::move(answer)) == CallFate::Dropped) {
    refuse(session, request_id);
  }
}

}  // namespace framework
