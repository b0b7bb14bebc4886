#include "input/hid_runtime.h"

#include <algorithm>
#include <mutex>
#include <system_error>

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
#include "command/jit_grant.h"

namespace input {
namespace {

std::mutex g_platform_mu;
InputPlatform g_platform;

InputPlatform installed_platform() {
  std::lock_guard lock(g_platform_mu);
  return g_platform;
}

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

std::unique_ptr<InjectionBackend> open_injection_backend(Clock& clock) {
  const InputPlatform platform = installed_platform();
  if (platform.open_injection) {
    auto opened = platform.open_injection(clock);
    if (opened && *opened) return std::move(*opened);
    if (!opened) hostlog::warn(kHidLog, "injection locale indisponible : {}", opened.error().text);
  }
  return std::make_unique<NoInjectionBackend>();
}

void run_hid_worker(std::stop_token stop, HidQueue& queue, InjectorState& state) {
  SystemClock clock;
  const std::unique_ptr<InjectionBackend> backend = open_injection_backend(clock);
  ConsentPromptScan consent;
  SystemDesktopProbe desktop(consent, clock);
  SocketSecureInputLink link(secure_input_server_from_environment(), clock,
                             current_secure_input_hello_key);
  SecureInputRouter router(desktop, link);
  HidAuditRing audit;
  LocalInjector injector(*backend, desktop, state);
  HidWorker worker(queue, {injector, state, router, desktop, audit, input_diagnostics(), clock,
                           [] { return command::jit_allows_now(); }});
  worker.run(stop);
}

struct HidRuntime {
  HidRuntime() {
    // Built first so that it is destroyed after the worker that uses it.
    input_diagnostics();
    try {
      worker = NamedThread("hid-injection",
                           [this](std::stop_token stop) { run_hid_worker(stop, queue, state); });
    } catch (const std::system_error&) {
      panic("impossible de démarrer le fil d'injection HID");
    }
  }
  HidQueue queue;
  InjectorState state;
  // Declared last: stopped and joined first, while the queue and the state still exist.
  NamedThread worker;
};

HidRuntime& hid_runtime() {
  static HidRuntime runtime;
  return runtime;
}

}  // namespace

void install_input_platform(InputPlatform platform) {
  std::lock_guard lock(g_platform_mu);
  g_platform = std::move(platform);
}

HidQueue& hid_queue() {
  return hid_runtime().queue;
}

InjectorState& injector_state() {
  return hid_runtime().state;
}

void enqueue_hid_command(HidCommand command) {
  hid_queue().enqueue(std::move(command));
}

std::optional<std::string> hid_jit_refusal() {
  return command::jit_refusal("injection HID suspendue");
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

bool key_down_now(std::uint16_t vk) {
  static std::once_flag once;
  static std::unique_ptr<KeyStateReader> reader;
  std::call_once(once, [] {
    const InputPlatform platform = installed_platform();
    if (!platform.open_key_state) return;
    auto opened = platform.open_key_state();
    if (opened) {
      reader = std::move(*opened);
    } else {
      hostlog::warn(kHidLog, "état des touches illisible : {}", opened.error().text);
    }
  });
  return reader != nullptr && reader->is_key_down(vk);
}

}  // namespace input
