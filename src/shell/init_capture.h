// The command init_capture: prepares screen capture of one display, with the capture
// initialisation run under a panic guard so that its fault ends the command, not the program
// (input injection goes on without capture).
//
// Thread: the asynchronous runtime's workers (the initialisation may connect to the X server).
#pragma once

#include <cstdint>
#include <functional>

#include "framework/invocation.h"
#include "platform/result.h"

namespace shell {

// The capture initialisation for a display id.
using CaptureInit = std::function<Result<void>(std::uint32_t display_id)>;

// Reads `displayId`, logs, runs `initialise` under the panic guard and answers null, its error
// text, or "panic dans init_capture".
void run_init_capture(framework::Invocation inv, const CaptureInit& initialise);

// The table's handler: run_init_capture with the managed screen capture's initialisation.
void init_capture(framework::Invocation inv);

}  // namespace shell
