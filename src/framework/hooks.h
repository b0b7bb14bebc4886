// The hooks a program sets on the application builder. Every hook runs on the main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/invocation.h"
#include "framework/window.h"
#include "platform/result.h"

namespace framework {

class AppHandle;

// A page load in a window: once when the navigation starts, once when the page has loaded.
struct PageLoad {
  enum class Phase { Started, Finished };
  Phase phase = Phase::Started;
  std::string url;
};

// An event of a window. A close request can be cancelled by any hook.
class WindowEvent {
 public:
  enum class Kind { CloseRequested, Destroyed };
  explicit WindowEvent(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  Kind kind_;
  bool close_prevented_ = false;
};

// Runs once, as soon as the first configured window is built and before the others are (they
// are built one after the other, which can take long): what must watch that window from its
// start. Not run when that window could not be built.
using FirstWindowHook = std::function<void(AppHandle&)>;
// Runs once, after the configured windows are built and the event loop has started; an error
// ends the program by a panic.
using SetupHook = std::function<Result<void>(AppHandle&)>;
using PageLoadHook = std::function<void(Window&, const PageLoad&)>;
using WindowEventHook = std::function<void(Window&, WindowEvent&)>;
// Takes over one page call; answers false for a name it does not know (the framework then
// answers "Command {} not found").
using CommandHandler = std::function<bool(Invocation)>;
// In the running instance, when a second launch hands over its arguments and working folder.
using SingleInstanceCallback =
    std::function<void(AppHandle&, std::vector<std::string> args, std::string cwd)>;

struct Hooks {
  FirstWindowHook first_window;
  SetupHook setup;
  PageLoadHook page_load;
  std::vector<WindowEventHook> window_events;
  CommandHandler command_handler;
  SingleInstanceCallback single_instance;
};

}  // namespace framework
