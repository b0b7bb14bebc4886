// The page-load hook: at the start of every page load of every window, applies the DevTools
// guard on a client station. Runs on the main thread.
#pragma once

#include "framework/app_handle.h"
#include "framework/hooks.h"

namespace shell {

framework::PageLoadHook make_page_load_hook(framework::AppHandle app);

}  // namespace shell
