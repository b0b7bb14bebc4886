// A backend of the framework: the web-view runtime that holds the windows and runs the event
// loop. `chromium/` drives a Chromium browser; `fake/` works in memory for unit tests.
//
// Thread: run() on the main thread; emit, run_on_main and exit from any thread; the rest on the
// main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/channel.h"
#include "framework/invocation.h"
#include "framework/window.h"
#include "framework/window_definition.h"
#include "platform/result.h"

namespace framework {

class Runtime {
 public:
  virtual ~Runtime() = default;

  // Builds the window, hidden unless its definition says visible.
  virtual Result<std::shared_ptr<Window>> create_window(const WindowDefinition& definition) = 0;
  // A window that could not be built, and why.
  struct BuildFailure {
    std::string label;
    Error error;
  };
  // Builds `definitions` one after another while the loop goes on serving the pages of the
  // windows already built; `done` then runs as a task of the loop, with the failures in order.
  // A create_window meanwhile first finishes these builds. By default they are built in one task.
  virtual void build_windows(std::vector<WindowDefinition> definitions,
                             std::function<void(std::vector<BuildFailure>)> done);
  // What a call that needs a window still being built does once its build has ended: nothing on
  // the build's error when it failed.
  using BuildWait = std::function<void(std::optional<Error>)>;
  // Runs `then` once the window `label` is there: at once when it is, or when no build of it is
  // under way or to come; else as a task of the loop when its build ends, with the build's error
  // when it failed. An empty `label` waits for every build under way or to come (and is never
  // given an error). Nothing is held meanwhile. By default every build has ended already.
  virtual void when_built(const std::string& /*label*/, BuildWait then) { then(std::nullopt); }
  // Builds the window of `definition` unless it is there or its build is under way or to come,
  // while the loop goes on serving the pages; then runs `then` as when_built does.
  virtual void build_window(const WindowDefinition& definition, BuildWait then) = 0;
  // The window list is the main thread's: elsewhere these answer none.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;

  // Sends `event` with `payload` to the pages of every window.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // Queues `task` for the main thread; fails once the event loop no longer takes work.
  virtual Result<void> run_on_main(std::function<void()> task) = 0;
  // Whether the caller runs on the main thread, the one of the event loop.
  virtual bool on_main_thread() const = 0;
  // Ends the event loop, which then ends the browser; run() returns `code`.
  virtual void exit(int code) = 0;

  virtual std::optional<int> browser_pid() = 0;
  // A channel to the current page of `window_label`.
  virtual Result<Channel> channel(const std::string& window_label, std::uint32_t id) = 0;

  // What the program does once its event loop has ended, given the exit code, on the main thread
  // while the browser ends beside it: neither waits for the other.
  using Ending = std::function<void(int)>;
  // Runs the event loop on the calling (main) thread; `started` runs on it first, once the
  // loop takes work. Once the loop has ended, runs `ending` (when given) while the browser ends;
  // returns the code given to exit() when both are done.
  virtual int run(std::function<void()> started, Ending ending) = 0;
};

}  // namespace framework
