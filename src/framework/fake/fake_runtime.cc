#include "framework/fake/fake_runtime.h"

#include <algorithm>
#include <stdexcept>

#include "framework/call_codec.h"
#include "framework/origins.h"
#include "platform/serving_thread.h"

namespace framework {

// Channel messages land in the runtime's record while the page they were made for is current.
class FakeRuntime::Sink : public ChannelSink {
 public:
  explicit Sink(FakeRuntime& runtime) : runtime_(runtime) {}
  Result<std::size_t> deliver(const std::string& window_label, std::uint64_t page,
                              std::uint32_t id, std::uint64_t index, Reply message,
                              std::function<void()> taken) override {
    {
      std::lock_guard lock(runtime_.mutex_);
      auto it = runtime_.pages_.find(window_label);
      if (it == runtime_.pages_.end() || it->second != page) {
        return fail(std::string(kChannelClosed));
      }
      runtime_.delivered_.push_back({window_label, id, index, std::move(message)});
    }
    taken();
    return std::size_t{0};
  }

 private:
  FakeRuntime& runtime_;
};

FakeWindow::FakeWindow(FakeRuntime& runtime, const WindowDefinition& definition)
    : visible(definition.visible),
      always_on_top(definition.always_on_top),
      size{static_cast<std::int32_t>(definition.width),
           static_cast<std::int32_t>(definition.height)},
      min_size{static_cast<std::int32_t>(definition.min_width.value_or(0)),
               static_cast<std::int32_t>(definition.min_height.value_or(0))},
      title_text(definition.title),
      work_area(runtime.default_work_area),
      runtime_(runtime),
      label_(definition.label) {}

Result<void> FakeWindow::op(const char* name) {
  if (!runtime_.on_owner_thread()) return fail("window operation outside the main thread");
  ops.emplace_back(name);
  if (destroyed) return fail("window " + label_ + " is destroyed");
  if (failing) return fail(*failing);
  return {};
}

Result<void> FakeWindow::show() {
  if (auto r = op("show"); !r) return r;
  visible = true;
  return {};
}

Result<void> FakeWindow::hide() {
  if (auto r = op("hide"); !r) return r;
  visible = false;
  focused = false;
  return {};
}

Result<void> FakeWindow::minimize() {
  if (auto r = op("minimize"); !r) return r;
  minimized = true;
  focused = false;
  return {};
}

Result<void> FakeWindow::unminimize() {
  if (auto r = op("unminimize"); !r) return r;
  minimized = false;
  return {};
}

Result<void> FakeWindow::set_focus() {
  if (auto r = op("set_focus"); !r) return r;
  focused = visible && !minimized;
  return {};
}

Result<bool> FakeWindow::is_visible() {
  if (auto r = op("is_visible"); !r) return std::unexpected(r.error());
  return visible;
}

Result<bool> FakeWindow::is_minimized() {
  if (auto r = op("is_minimized"); !r) return std::unexpected(r.error());
  return minimized;
}

Result<bool> FakeWindow::is_focused() {
  if (auto r = op("is_focused"); !r) return std::unexpected(r.error());
  return focused;
}

Result<void> FakeWindow::set_fullscreen(bool on) {
  if (auto r = op(on ? "set_fullscreen(true)" : "set_fullscreen(false)"); !r) return r;
  fullscreen = on;
  return {};
}

Result<void> FakeWindow::set_always_on_top(bool on) {
  if (auto r = op("set_always_on_top"); !r) return r;
  always_on_top = on;
  return {};
}

Result<void> FakeWindow::set_title(const std::string& title) {
  if (auto r = op("set_title"); !r) return r;
  title_text = title;
  return {};
}

Result<std::string> FakeWindow::title() {
  if (auto r = op("title"); !r) return std::unexpected(r.error());
  return title_text;
}

Result<void> FakeWindow::center() {
  if (auto r = op("center"); !r) return r;
  const Rect area = work_area.value_or(runtime_.default_work_area);
  position = {area.left + (area.right - area.left - size.width) / 2,
              area.top + (area.bottom - area.top - size.height) / 2};
  return {};
}

Result<Point> FakeWindow::outer_position() {
  if (auto r = op("outer_position"); !r) return std::unexpected(r.error());
  return position;
}

Result<Size> FakeWindow::outer_size() {
  if (auto r = op("outer_size"); !r) return std::unexpected(r.error());
  return size;
}

Result<void> FakeWindow::set_position(Point p) {
  if (auto r = op("set_position"); !r) return r;
  position = p;
  return {};
}

Result<void> FakeWindow::set_size(Size s) {
  if (auto r = op("set_size"); !r) return r;
  size = {std::max(s.width, min_size.width), std::max(s.height, min_size.height)};
  return {};
}

Result<Rect> FakeWindow::monitor_work_area() {
  if (auto r = op("monitor_work_area"); !r) return std::unexpected(r.error());
  if (!work_area) return fail("no monitor for window " + label_);
  return *work_area;
}

Result<void> FakeWindow::close() {
  if (auto r = op("close"); !r) return r;
  WindowEvent event(WindowEvent::Kind::CloseRequested);
  runtime_.core_.window_event(*this, event);
  if (event.close_prevented()) return {};
  return destroy();
}

Result<void> FakeWindow::destroy() {
  if (auto r = op("destroy"); !r) return r;
  destroyed = true;
  visible = false;
  auto self = shared_from_this();  // keeps this window alive through the hooks
  runtime_.forget(label_);
  WindowEvent event(WindowEvent::Kind::Destroyed);
  runtime_.core_.window_event(*this, event);
  return {};
}

Result<void> FakeWindow::reload() {
  if (auto r = op("reload"); !r) return r;
  runtime_.navigate(label_);
  return {};
}

void FakeWindow::execute_script(const std::string& script, ScriptDone done) {
  scripts.push_back(script);
  if (auto r = op("execute_script"); !r) {
    done(std::unexpected(r.error()));
    return;
  }
  done(script_result ? script_result(script) : Result<nlohmann::json>(nlohmann::json()));
}

std::optional<int> FakeWindow::browser_pid() { return runtime_.browser_pid_value; }

void FakeWindow::on_process_failed(ProcessFailedHandler handler) {
  failure_handlers_.push_back(std::move(handler));
}

Result<DevtoolsLockdown> FakeWindow::disable_devtools() {
  if (auto r = op("disable_devtools"); !r) return std::unexpected(r.error());
  return lockdown;
}

void FakeWindow::fail_process(const ProcessFailure& failure) {
  if (failure_handlers_.empty()) {
    if (failure.kind == kRendererExited) reload_lost_page(*this);
    return;
  }
  for (const auto& h : failure_handlers_) h(failure);
}

FakeRuntime::FakeRuntime(AppCore& core) : core_(core), sink_(std::make_shared<Sink>(*this)) {}

Result<std::shared_ptr<Window>> FakeRuntime::create_window(const WindowDefinition& definition) {
  if (windows_.count(definition.label) != 0) {
    return fail("a window labelled " + definition.label + " already exists");
  }
  auto w = std::make_shared<FakeWindow>(*this, definition);
  windows_.emplace(definition.label, w);
  order_.push_back(w);
  navigate(definition.label);
  return std::shared_ptr<Window>(w);
}

void FakeRuntime::when_built(const std::string& label, BuildWait then) {
  const bool pending = label.empty() ? !building_.empty() : building_.count(label) != 0;
  if (!pending) return then(std::nullopt);
  build_waiters_.emplace_back(label, std::move(then));
}

void FakeRuntime::build_window(const WindowDefinition& definition, BuildWait then) {
  const std::string label = definition.label;
  if (!fake_window(label) && building_.count(label) == 0) {
    begin_build(definition);
    if (!hold_builds) (void)run_on_main([this, label] { finish_build(label); });
  }
  when_built(label, std::move(then));
}

void FakeRuntime::begin_build(WindowDefinition definition) {
  std::string label = definition.label;
  building_.emplace(std::move(label), std::move(definition));
}

void FakeRuntime::finish_build(const std::string& label, std::optional<std::string> error) {
  auto node = building_.extract(label);
  if (node.empty()) return;
  if (!error) {
    if (auto w = create_window(node.mapped()); !w) error = w.error().text;
  }
  for (auto it = build_waiters_.begin(); it != build_waiters_.end();) {
    const bool mine = it->first == label;
    if (!mine && !(it->first.empty() && building_.empty())) {
      ++it;
      continue;
    }
    std::optional<Error> outcome;
    if (mine && error) outcome = Error{0, *error};
    (void)run_on_main([then = std::move(it->second), outcome] { then(outcome); });
    it = build_waiters_.erase(it);
  }
}

std::shared_ptr<Window> FakeRuntime::window(std::string_view label) {
  return on_owner_thread() ? fake_window(label) : nullptr;
}

std::shared_ptr<FakeWindow> FakeRuntime::fake_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> FakeRuntime::windows() {
  if (!on_owner_thread()) return {};
  return {order_.begin(), order_.end()};
}

void FakeRuntime::forget(const std::string& label) {
  windows_.erase(label);
  std::erase_if(order_, [&](const auto& w) { return w->label() == label; });
  {
    std::lock_guard lock(mutex_);
    pages_.erase(label);
  }
  channels_.page_changed(label, 0);
}

void FakeRuntime::navigate(const std::string& label) {
  std::uint64_t page = 0;
  {
    std::lock_guard lock(mutex_);
    page = ++pages_[label];
  }
  channels_.page_changed(label, page);
  auto w = fake_window(label);
  if (!w) return;
  w->page = page;
  const std::string url = std::string("http://app.localhost/") + label;
  core_.page_load(*w, PageLoad{PageLoad::Phase::Started, url});
  core_.page_load(*w, PageLoad{PageLoad::Phase::Finished, url});
}

void FakeRuntime::emit(const std::string& event, const Json& payload) {
  std::lock_guard lock(mutex_);
  emitted_.emplace_back(event, payload);
}

Result<void> FakeRuntime::run_on_main(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (refuse_tasks) return fail("the event loop no longer takes work");
  tasks_.push_back(std::move(task));
  return {};
}

void FakeRuntime::exit(int code) {
  std::lock_guard lock(mutex_);
  if (!exit_code) exit_code = code;
}

Result<Channel> FakeRuntime::channel(const std::string& window_label, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(window_label);
  if (it == pages_.end()) return fail(std::string(kChannelClosed));
  return channels_.make(sink_, window_label, it->second, id);
}

void FakeRuntime::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

int FakeRuntime::run(std::function<void()> started, Ending ending) {
  started();
  drain();
  std::optional<int> code;
  {
    std::lock_guard lock(mutex_);
    code = exit_code;
  }
  if (code && ending) ending(*code);
  return code.value_or(kNoExit);
}

FakeRuntime::PendingCall FakeRuntime::call(const std::string& label, const std::string& command,
                                           Body body, std::optional<std::string> origin,
                                           std::optional<std::string> key) {
  return submit(IpcCall{label, origin.value_or(std::string(kAppOrigin)), command, std::move(body),
                        key.value_or(core_.call_key()), std::nullopt});
}

FakeRuntime::PendingCall FakeRuntime::post(const std::string& label, std::string_view url,
                                           std::string_view body) {
  auto address = read_call_address(url);
  if (!address) throw std::invalid_argument("not a call address: " + std::string(url));
  IpcCall call{label, std::string(kAppOrigin), std::move(address->command), Json::object(),
               std::move(address->key), std::nullopt};
  call.body_error = read_call_body(call.command, body, address->raw, call.body);
  return submit(std::move(call));
}

FakeRuntime::PendingCall FakeRuntime::submit(IpcCall call) {
  PendingCall pending;
  pending.answer = std::make_shared<std::optional<Answer>>();
  auto slot = pending.answer;
  // Delivered as the event loop delivers it: on a thread that waits on nothing outside.
  const platform::ServingMark serving("the pages' calls");
  pending.fate = core_.handle_call(std::move(call), [slot](Answer a) { *slot = std::move(a); });
  return pending;
}

std::vector<std::pair<std::string, Json>> FakeRuntime::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::vector<DeliveredMessage> FakeRuntime::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

}  // namespace framework
