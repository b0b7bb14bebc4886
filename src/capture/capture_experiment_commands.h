// The capture experiment's commands for the main page's self-test: whether a marker exists, its
// text, and the main window moved out of sight (and back to hidden).
//
// Thread: the main thread (synchronous commands). None of them fails.
#pragma once

#include <optional>
#include <string>

#include "framework/invocation.h"

namespace gdm_spike {

// The first existing marker's text without its leading byte-order marks; "" when there is none,
// it cannot be read or it is not UTF-8.
std::string marker_text();

void gdm_spike_is_enabled(framework::Invocation inv);
void gdm_spike_marker_text(framework::Invocation inv);
// {enable}: true moves the window "main" to (−32000, −32000) and shows it, false hides it; a
// missing window or a failing window call is ignored.
void gdm_spike_set_offscreen(framework::Invocation inv);

}  // namespace gdm_spike
