// The page-load hook: at the start of every page load of every window, applies the DevTools
// guard on a client station. Runs on the main thread.
#pragma once

#include "framework/app_handle.h"
#include "framework/hooks.h"

namespace shell {

void on_page_load(const framework::AppHandle& app, framework::Window& window,
                  const framework::PageLoad& load);

}  // namespace shell
