#include "input/hid_runtime.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "command/args.h"
#include "command/jit_grant.h"
#include "input/cursor_probe.h"
#include "input/desktop_class.h"
#include "input/hid_audit.h"
#include "input/hid_log.h"
#include "input/hid_worker.h"
#include "input/input_diagnostics.h"
#include "input/local_injector.h"
#include "input/secure_input_link.h"
#include "input/secure_input_router.h"
#include "platform/named_thread.h"
#include "platform/panic.h"

namespace input {
namespace {

// Without a window system: nothing is accepted, so every injection fails with its own text.
class NoInjectionBackend final : public InjectionBackend {
 public:
  std::size_t send(std::span<const InputRecord>) override { return 0; }
  void flush() override {}
  void settle() override {}
  VirtualScreen virtual_screen() override { return {}; }
  std::optional<LayoutKey> find_character(char32_t) override { return std::nullopt; }
  KeyboardState keyboard_state() override { return {}; }
  std::uint8_t keycode_for_vk(std::uint16_t) override { return 0; }
  std::uint8_t level3_keycode() override { return 0; }
};

std::unique_ptr<InjectionBackend> open_injection_backend(const InputPlatform& platform,
                                                         Clock& clock) {
  if (platform.open_injection) {
    auto opened = platform.open_injection(clock);
    if (opened && *opened) return std::move(*opened);
    if (!opened) hostlog::warn(kHidLog, "injection locale indisponible : {}", opened.error().text);
  }
  return std::make_unique<NoInjectionBackend>();
}

void run_hid_worker(std::stop_token stop, const InputPlatform& platform,
                    const command::JitGrantTable& grant, const audit::AuditState& audit_state,
                    HidQueue& queue, InjectorState& state, CursorProbe& cursor) {
  SystemClock clock;
  const std::unique_ptr<InjectionBackend> backend = open_injection_backend(platform, clock);
  ConsentPromptScan consent;
  SystemDesktopProbe desktop(consent, clock);
  SocketSecureInputLink link(secure_input_server_from_environment(), clock,
                             [&grant] { return secure_input_hello_key(grant); });
  SecureInputRouter router(desktop, link);
  HidAuditRing audit(audit_state);
  LocalInjector injector(*backend, desktop, state);
  HidWorker worker(queue, {injector, state, router, desktop, audit, cursor, clock,
                           [&grant] { return grant.allows_now(); }});
  worker.run(stop);
}

}  // namespace

struct InputService::Runtime {
  Runtime(InputPlatform p, std::unique_ptr<DesktopInspector> i, command::JitGrantTable g,
          audit::AuditState a)
      : platform(std::move(p)),
        grant(std::move(g)),
        audit_state(std::move(a)),
        inspector(i ? std::move(i) : std::make_unique<NoDesktopInspector>()),
        diagnostics(*inspector, clock, system_diagnostics_folders(), read_host_integrity()) {}

  const InputPlatform platform;
  const command::JitGrantTable grant;
  const audit::AuditState audit_state;
  SystemClock clock;
  std::unique_ptr<DesktopInspector> inspector;
  // Stops its own threads before the inspector and the clock go.
  InputDiagnostics diagnostics;
  std::once_flag key_state_once;
  std::unique_ptr<KeyStateReader> key_state;
  HidQueue queue;
  InjectorState state;
  std::once_flag worker_once;
  // Declared last: stopped and joined first, while everything it uses still exists.
  NamedThread worker;
};

InputService::InputService(InputPlatform platform, std::unique_ptr<DesktopInspector> inspector,
                           command::JitGrantTable grant, audit::AuditState audit_state)
    : runtime_(std::make_unique<Runtime>(std::move(platform), std::move(inspector),
                                         std::move(grant), std::move(audit_state))) {}
InputService::~InputService() = default;
InputService::InputService(InputService&&) noexcept = default;
InputService& InputService::operator=(InputService&&) noexcept = default;

HidQueue& InputService::queue() {
  Runtime& r = *runtime_;
  std::call_once(r.worker_once, [&r] {
    try {
      r.worker = NamedThread("hid-injection", [&r](std::stop_token stop) {
        run_hid_worker(stop, r.platform, r.grant, r.audit_state, r.queue, r.state, r.diagnostics);
      });
    } catch (const std::system_error&) {
      panic("impossible de démarrer le fil d'injection HID");
    }
  });
  return r.queue;
}

InjectorState& InputService::injector_state() {
  return runtime_->state;
}

void InputService::enqueue(HidCommand command) {
  queue().enqueue(std::move(command));
}

bool InputService::key_down_now(std::uint16_t vk) {
  Runtime& r = *runtime_;
  std::call_once(r.key_state_once, [&r] {
    if (!r.platform.open_key_state) return;
    auto opened = r.platform.open_key_state();
    if (opened) {
      r.key_state = std::move(*opened);
    } else {
      hostlog::warn(kHidLog, "état des touches illisible : {}", opened.error().text);
    }
  });
  return r.key_state != nullptr && r.key_state->is_key_down(vk);
}

InputDiagnostics& InputService::diagnostics() {
  return runtime_->diagnostics;
}

InputService* input_service(framework::Invocation& inv) {
  command::Args args(inv);
  return args.state<InputService>("input");
}

void queue_release_all_keys(HidQueue& queue, InjectorState& state) {
  queue.update([&](HidQueueContents& q) {
    std::vector<std::uint16_t> keys = state.pressed_keys();
    const auto add = [&](std::uint16_t key) {
      if (std::ranges::find(keys, key) == keys.end()) keys.push_back(key);
    };
    if (q.key_in_flight) add(*q.key_in_flight);
    for (const HidCommand& command : q.commands) {
      if (const auto key = key_down_code(command)) add(*key);
    }
    std::size_t dropped = push_hid_command(q, SecureReleaseAllCommand{});
    for (const std::uint16_t key : keys) dropped += push_hid_command(q, ReleaseKeyCommand{key});
    add_dropped(q, dropped);
  });
}

}  // namespace input
