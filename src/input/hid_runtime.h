// Remote input's live objects, built by start-up and handed to the commands as a managed state:
// the HID queue, the injector state and the "hid-injection" worker that drains the queue (started
// by the first command that needs the queue), the key-state reader (opened by the first query)
// and the opt-in input diagnostics, which the worker also uses as its cursor probe. Start-up
// chooses the window-system implementations they run on.
//
// Thread: any. Destroyed in a written order: the worker is stopped and joined first, while the
// queue, the state and the diagnostics it uses still exist; the inspector goes last.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "command/audit_state.h"
#include "command/jit_grant.h"
#include "framework/invocation.h"
#include "input/desktop_inspector.h"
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

class InputDiagnostics;

class InputService {
 public:
  // A platform without `open_injection` injects nothing (every injection fails); without
  // `open_key_state` no key reads as down. `inspector` null: the diagnostics see nothing. The
  // worker checks `grant` before each injection and writes its audit texts into `audit_state`.
  InputService(InputPlatform platform, std::unique_ptr<DesktopInspector> inspector,
               command::JitGrantTable grant, audit::AuditState audit_state);
  ~InputService();
  InputService(InputService&&) noexcept;
  InputService& operator=(InputService&&) noexcept;

  // The queue, starting the worker on first use.
  HidQueue& queue();
  InjectorState& injector_state();
  // Queues one command for the worker.
  void enqueue(HidCommand command);
  // Whether the key is down now, through the platform's key-state reader.
  bool key_down_now(std::uint16_t vk);
  InputDiagnostics& diagnostics();

 private:
  struct Runtime;
  std::unique_ptr<Runtime> runtime_;
};

// The input service of the invocation's application; null, with the call answered, when start-up
// managed none.
InputService* input_service(framework::Invocation& inv);

// The words of the input commands' refusal: "Accès JIT expiré — injection HID suspendue.".
inline constexpr std::string_view kHidAccessWords = "injection HID suspendue";

// Queues, behind everything already queued, the release of the helper's keys and of every key
// the program holds or is about to press: the pressed keys, the key in flight, then the keys of
// the queued KeyDowns.
void queue_release_all_keys(HidQueue& queue, InjectorState& state);

}  // namespace input
