// Keeps developer tools, remote debugging, extensions and a foreign profile out of the browser of
// an enrolled client station. The start-up half runs on the main thread before any window exists.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.h"

namespace shell {

inline constexpr std::array<std::string_view, 9> kForbiddenBrowserSwitches = {
    "remote-debugging-port",       "remote-debugging-pipe",    "remote-debugging-address",
    "remote-debugging-io-pipes",   "remote-allow-origins",     "auto-open-devtools-for-tabs",
    "custom-devtools-frontend",    "load-extension",           "user-data-dir",
};

// The variable through which test builds open the browser to automation (a loopback DevTools
// port).
inline constexpr std::string_view kWebviewAutomationVariable = "TLP_TEST_DEVTOOLS_PORT";

// Whether an environment variable of this name is removed on a client station: a name that
// begins with "WEBVIEW2_", or the automation variable, in any letter case.
bool is_webview_environment_name(std::string_view name);

// Removes every such variable from the process environment; returns their names in environment
// order.
std::vector<std::string> strip_webview_environment();

// `value` without the forbidden switches; the pieces that pass are joined by single blanks.
std::string filter_browser_arguments(std::string_view value);

// On a client station: once, denies the framework's internal DevTools toggle through the
// permission layer; every time, switches DevTools, default context menus and browser accelerator
// keys off in every web view. Does nothing elsewhere. Any thread.
void apply_devtools_guard(const framework::AppHandle& app);

}  // namespace shell
