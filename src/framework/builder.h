// The application builder: hooks, managed states, the command handler and the single-instance
// guard go in; build() makes the application on a backend, and App::run() runs it.
//
// Thread: the main thread, during start-up.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app_core.h"
#include "framework/app_handle.h"
#include "framework/hooks.h"
#include "framework/runtime.h"
#include "framework/single_instance.h"
#include "framework/state_registry.h"
#include "platform/result.h"

namespace framework {

// Makes the backend around the application's core.
using RuntimeFactory = std::function<Result<std::unique_ptr<Runtime>>(AppCore&)>;

class App {
 public:
  App(std::unique_ptr<AppCore> core, std::unique_ptr<SingleInstanceGuard> guard);
  ~App();

  AppHandle handle() { return AppHandle(core_.get()); }
  // Builds the first configured window and runs the first-window hook, then builds the others
  // while the event loop runs, runs the setup hook on it (an error there panics), and returns
  // the code given to exit() once the browser has ended and `ending` (see Runtime::run) is done.
  int run(Runtime::Ending ending = {});

 private:
  // Declared first, destroyed last: the backend and the guard's thread refer to the core.
  std::unique_ptr<AppCore> core_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<SingleInstanceGuard> guard_;
  friend class Builder;
};

// Where the single-instance guard listens, and what a second launch hands over.
struct InstanceOptions {
  std::filesystem::path folder;  // private (0700) per-user runtime folder
  std::vector<std::string> args;
  std::string cwd;
};

class Builder {
 public:
  Builder();

  // A second launch hands `options.args` and `options.cwd` to the running instance, whose
  // `callback` runs on its main thread; the second process then exits with 0 inside build().
  // The running instance takes launches from the start of build(), before its browser answers,
  // and stops taking them once its browser has ended.
  Builder& single_instance(InstanceOptions options, SingleInstanceCallback callback);
  template <class T>
  Builder& manage(T value) {
    states_->manage<T>(std::move(value));
    return *this;
  }
  Builder& on_page_load(PageLoadHook hook);
  Builder& on_first_window(FirstWindowHook hook);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);
  Builder& on_window_event(WindowEventHook hook);

  Result<std::unique_ptr<App>> build(AppConfig config, const RuntimeFactory& make_runtime);

 private:
  Hooks hooks_;
  std::shared_ptr<StateRegistry> states_;
  std::optional<InstanceOptions> instance_;
};

}  // namespace framework
