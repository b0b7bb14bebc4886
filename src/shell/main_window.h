// Control of the main window: the routine that raises it, the second-launch callback, and the
// commands that show, minimise, hide or query it and switch the calling window to full screen.
// Window failures are never reported: the commands answer as if the operation had succeeded.
//
// Thread: the main thread (synchronous commands, the setup hook, the single-instance callback).
#pragma once

#include <string>
#include <vector>

#include "framework/app_handle.h"
#include "framework/invocation.h"

namespace shell {

inline constexpr const char* kMainWindow = "main";

// Centres the main window, fits it into its monitor's work area, shows, restores and focuses it.
void show_main_window(const framework::AppHandle& app);

// Runs in the running instance when a second launch hands over; raises the main window.
void on_second_instance(framework::AppHandle& app, std::vector<std::string> args, std::string cwd);

void show_window(framework::Invocation inv);
void set_host_capture_window(framework::Invocation inv);
void minimize_main_window(framework::Invocation inv);
void hide_main_window(framework::Invocation inv);
void main_window_is_visible(framework::Invocation inv);
void set_window_fullscreen(framework::Invocation inv);

}  // namespace shell
