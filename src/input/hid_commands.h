// The input commands of the pages: pointer and key events, typed text and the release of every
// held key go to the injection worker's queue and answer at once (what happens to them later is
// logged, never answered); the key-state query and the session lock act at once.
//
// Thread: the commands' thread; is_key_pressed (whose first call connects to the X server) and
// lock_workstation run on the asynchronous runtime.
#pragma once

#include "framework/invocation.h"

namespace input {

void send_mouse_input(framework::Invocation inv);
void send_keyboard_input(framework::Invocation inv);
void inject_text(framework::Invocation inv);
void release_all_keys(framework::Invocation inv);
void is_key_pressed(framework::Invocation inv);
void lock_workstation(framework::Invocation inv);

}  // namespace input
