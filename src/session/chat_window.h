// The chat window: the page that shows the technicians' messages and takes the person's replies.
// The start-up builds it hidden from the application's definitions; when the person has closed
// it, the next technician message builds it again from the definition here.
//
// Thread: the main thread (window operations).
#pragma once

#include <string>

#include "framework/app_handle.h"
#include "framework/window_definition.h"
#include "platform/result.h"

namespace session {

inline constexpr std::string_view kChatWindowLabel = "chat";

framework::WindowDefinition chat_window_definition();

// Shows, restores and focuses the window (built again beforehand when missing: the command
// table's window need); only a missing window is an error ("Cannot open chat window: ...").
Result<void> bring_chat_window_forward(const framework::AppHandle& app);

// Keeps the window above the others while a technician is connected, and lets the person's other
// windows (the main window with the end of the session) come above it once none is: its
// definition keeps it on top, and bringing it forward does so again. Without a window nothing
// happens; a failure is "chat_keep_on_top: <framework error>".
Result<void> keep_chat_window_on_top(const framework::AppHandle& app, bool on_top);

// Sets the window's title when the window exists ("chat_set_title: <framework error>" when that
// fails); without a window nothing happens.
Result<void> set_chat_window_title(const framework::AppHandle& app, const std::string& title);

}  // namespace session
