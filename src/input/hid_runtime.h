// The process-wide side of remote input: the one HID queue, the injector state and the
// "hid-injection" worker, created together the first time anything needs the queue; the
// start-up chooses the window-system implementations they run on.
//
// Thread: any. The worker thread lives until the process ends (it is stopped and joined only
// when the process's objects are destroyed).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "input/hid_queue.h"
#include "input/injector_state.h"
#include "input/input_sink.h"
#include "input/key_state_reader.h"
#include "platform/clock.h"
#include "platform/result.h"

namespace input {

struct InputPlatform {
  // Called once, on the worker thread, when it starts; `clock` is the worker's.
  std::function<Result<std::unique_ptr<InjectionBackend>>(Clock&)> open_injection;
  // Called once, by the first key-state query.
  std::function<Result<std::unique_ptr<KeyStateReader>>()> open_key_state;
};

// Chosen by the start-up before any input command runs; without it nothing is injected (every
// injection fails) and no key reads as down.
void install_input_platform(InputPlatform platform);

// The queue, starting the worker on first use.
HidQueue& hid_queue();
InjectorState& injector_state();

// Queues one command for the worker.
void enqueue_hid_command(HidCommand command);

// The commands' access test: nothing while the access grant allows, otherwise
// "Accès JIT expiré — injection HID suspendue.".
std::optional<std::string> hid_jit_refusal();

// Queues, behind everything already queued, the release of the helper's keys and of every key
// the program holds or is about to press: the pressed keys, the key in flight, then the keys of
// the queued KeyDowns.
void queue_release_all_keys(HidQueue& queue, InjectorState& state);

// Whether the key is down now, through the installed key-state reader.
bool key_down_now(std::uint16_t vk);

}  // namespace input
