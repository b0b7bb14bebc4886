// The application handle: what commands, hooks and the program's threads hold to reach the
// windows, the managed states, the pages and the process's end. Copies are cheap and all refer
// to the one running application.
//
// Thread: manage/state, emit, exit, run_on_main and channel from any thread; windows and their
// operations on the main thread (see window.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app_core.h"
#include "framework/channel.h"
#include "framework/invocation.h"
#include "framework/permissions.h"
#include "framework/runtime.h"
#include "framework/window.h"
#include "framework/window_definition.h"
#include "platform/result.h"

namespace framework {

class AppHandle {
 public:
  explicit AppHandle(AppCore* core) : core_(core) {}

  // The window of `label`, or null when there is none. Main thread only (null elsewhere).
  std::shared_ptr<Window> get_window(std::string_view label) const {
    return core_->runtime().window(label);
  }
  std::vector<std::shared_ptr<Window>> windows() const { return core_->runtime().windows(); }
  // Builds a window from a definition (hidden unless it says visible).
  Result<std::shared_ptr<Window>> create_window(const WindowDefinition& definition) const {
    return core_->runtime().create_window(definition);
  }
  // Runs `then` once the window `label` is there, or its build has failed (Runtime::when_built):
  // start-up builds the other windows while the pages are already served. Main thread.
  void when_built(const std::string& label, Runtime::BuildWait then) const {
    core_->runtime().when_built(label, std::move(then));
  }
  // Builds the window of `definition` when it is missing, without holding the loop, then runs
  // `then` as when_built does (Runtime::build_window).
  void build_window(const WindowDefinition& definition, Runtime::BuildWait then) const {
    core_->runtime().build_window(definition, std::move(then));
  }
  // The definitions the application was built with, in their order.
  const std::vector<WindowDefinition>& window_definitions() const {
    return core_->config().windows;
  }

  // Registers a managed state; a second registration of the same type panics.
  template <class T>
  void manage(T value) const {
    core_->states().manage<T>(std::move(value));
  }
  // The managed state of type T, or null when it was never registered.
  template <class T>
  T* state() const {
    return core_->states().state<T>();
  }

  // Sends `event` to every page, as a DOM event of that name on `window` whose `detail` is
  // `payload`.
  void emit(const std::string& event, const Json& payload) const {
    core_->runtime().emit(event, payload);
  }
  // Ends the application with `code`: the event loop stops, the browser ends, the process
  // exits. Returns at once; the end happens on the main thread.
  void exit(int code) const { core_->runtime().exit(code); }
  // Queues `task` for the main thread; fails once the loop no longer takes work.
  Result<void> run_on_main(std::function<void()> task) const {
    return core_->runtime().run_on_main(std::move(task));
  }
  // Whether the caller runs on the main thread, where windows answer.
  bool on_main_thread() const { return core_->runtime().on_main_thread(); }
  std::optional<int> browser_pid() const { return core_->runtime().browser_pid(); }

  // The channel a page handed over as the argument value `value`, bound to the current page of
  // the calling window.
  Result<Channel> channel(const std::string& window_label, const Json& value) const {
    auto id = parse_channel_argument(value);
    if (!id) return std::unexpected(id.error());
    return core_->runtime().channel(window_label, *id);
  }

  PermissionLayer& permissions() const { return core_->permissions(); }

 private:
  AppCore* core_;
};

}  // namespace framework
