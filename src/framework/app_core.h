// The part of a built application that both backends share: hooks, managed states, the
// permission layer, the per-run call key, and the path of a page call from the bridge to the
// command handler.
//
// Thread: handle_call, page_load and window_event on the main thread; the rest from any thread.
// Ownership: made by Builder::build, lives as long as the process; the backend keeps a
// reference and the core a pointer back to the backend.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/hooks.h"
#include "framework/invocation.h"
#include "framework/permissions.h"
#include "framework/state_registry.h"
#include "framework/window_definition.h"
#include "platform/clock.h"
#include "platform/log_throttle.h"

namespace framework {

class AppHandle;
class Runtime;

struct AppConfig {
  std::string identifier;                  // names the profile folder and the instance guard
  std::vector<WindowDefinition> windows;  // built at start-up, in this order
  std::optional<WindowIcon> default_icon;  // every window's icon
};

// One call as the backend received it. `origin` is the calling document's origin as the
// browser reports it, never anything the page wrote.
struct IpcCall {
  std::string window_label;
  std::string origin;
  std::string command;
  Body body;
  std::string key;
  // Why the body cannot be read (too large, not JSON, nested too deep, a key given twice); the
  // call is then answered with this text once it has passed the key, origin and permission checks.
  std::optional<std::string> body_error;
};

enum class CallFate {
  Taken,    // the resolver gets exactly one answer, now or later
  Dropped,  // no answer: the caller did not carry this run's key
};

class AppCore {
 public:
  // `clock` (borrowed; the system's when none is given) paces the log line of refused calls.
  AppCore(AppConfig config, Hooks hooks, std::shared_ptr<StateRegistry> states,
          std::vector<Manifest> manifests, Clock* clock = nullptr);
  ~AppCore();
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  // The handle that invocations and hooks receive.
  AppHandle& handle() { return *handle_; }

  const AppConfig& config() const { return config_; }
  const Hooks& hooks() const { return hooks_; }
  StateRegistry& states() { return *states_; }
  PermissionLayer& permissions() { return permissions_; }
  // The key that the bridge of this run carries on every call.
  const std::string& call_key() const { return call_key_; }

  Runtime& runtime() const { return *runtime_; }
  void attach_runtime(Runtime* runtime) { runtime_ = runtime; }

  // What to do once the backend's browser has ended for good (set by the builder: stop taking
  // later launches, which no window of this process can show any more).
  void on_browser_gone(std::function<void()> action) { browser_gone_ = std::move(action); }
  // Called by the backend, on the main thread, when its browser has ended.
  void browser_gone() {
    if (browser_gone_) browser_gone_();
  }

  // The key check, the origin check, the permission layer, then the command handler.
  CallFate handle_call(IpcCall call, Resolver resolver);
  void page_load(Window& window, const PageLoad& load);
  // Runs every window-event hook in the order they were added.
  void window_event(Window& window, WindowEvent& event);

 private:
  AppConfig config_;
  Hooks hooks_;
  std::shared_ptr<StateRegistry> states_;
  PermissionLayer permissions_;
  std::string call_key_;
  // A page can send calls without the key as fast as it likes: their line is paced.
  LogThrottle keyless_calls_;
  Runtime* runtime_ = nullptr;
  std::unique_ptr<AppHandle> handle_;
  std::function<void()> browser_gone_;
};

// A fresh random key of 32 hexadecimal characters.
std::string random_call_key();
// Whether two keys are equal, in a time that does not depend on where they differ.
bool same_key(std::string_view a, std::string_view b);

}  // namespace framework
