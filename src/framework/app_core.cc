#include "framework/app_core.h"

#include <exception>
#include <mutex>

#include "framework/app_handle.h"
#include "framework/origins.h"
#include "platform/log.h"
#include "platform/panic.h"
#include "platform/random_source.h"

namespace framework {
namespace {

constexpr std::string_view kLog = "tessaline_pro::framework";
constexpr std::chrono::minutes kKeylessLogInterval{1};

Clock& clock_or_system(Clock* clock) {
  static SystemClock system;
  return clock != nullptr ? *clock : system;
}

// Lets exactly one answer through, whichever of the handler and the framework gives it.
class AnswerOnce {
 public:
  explicit AnswerOnce(Resolver r) : resolver_(std::move(r)) {}
  void operator()(Answer a) {
    Resolver r;
    {
      std::lock_guard lock(mutex_);
      r = std::exchange(resolver_, nullptr);
    }
    if (r) r(std::move(a));
  }

 private:
  std::mutex mutex_;
  Resolver resolver_;
};

Answer refusal(std::string text) {
  return Answer{false, Json(), std::move(text)};
}

}  // namespace

bool same_key(std::string_view a, std::string_view b) {
  // Compares every byte whatever the first difference, so timing says nothing about the key.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

std::string random_call_key() {
  unsigned char bytes[16];
  if (auto filled = os_random_source().fill(bytes); !filled) {
    panic("getrandom failed: " + os_error_text(filled.error().code));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

AppCore::AppCore(AppConfig config, Hooks hooks, std::shared_ptr<StateRegistry> states,
                 std::vector<Manifest> manifests, Clock* clock)
    : config_(std::move(config)),
      hooks_(std::move(hooks)),
      states_(std::move(states)),
      permissions_(std::move(manifests)),
      call_key_(random_call_key()),
      keyless_calls_(kKeylessLogInterval, clock_or_system(clock)),
      handle_(std::make_unique<AppHandle>(this)) {}

AppCore::~AppCore() = default;

CallFate AppCore::handle_call(IpcCall call, Resolver resolver) {
  if (!same_key(call.key, call_key_)) {
    // The key itself is never written anywhere.
    if (const auto count = keyless_calls_.occurred(); count == 1u) {
      hostlog::warn(kLog, "appel de commande rejeté : clé d'appel absente ou erronée (fenêtre {})",
                    call.window_label);
    } else if (count) {
      hostlog::warn(
          kLog,
          "{} appels de commande rejetés depuis la ligne précédente : clé d'appel absente "
          "ou erronée (dernier de la fenêtre {})",
          *count, call.window_label);
    }
    return CallFate::Dropped;
  }
  const std::string not_allowed = "Command " + call.command + " not allowed by ACL";
  // Only the program's own pages may run commands, whatever the command.
  if (call.origin != kAppOrigin) {
    resolver(refusal(not_allowed));
    return CallFate::Taken;
  }
  if (call.command.starts_with("plugin:")) {
    const CallOrigin origin{call.window_label, call.window_label, true, call.origin};
    if (!permissions_.allows(call.command, origin)) {
      resolver(refusal(not_allowed));
      return CallFate::Taken;
    }
    // No built-in command has a handler in this framework: a granted one names a plugin that
    // is not registered.
    const std::string plugin = call.command.substr(7, call.command.find('|') == std::string::npos
                                                          ? std::string::npos
                                                          : call.command.find('|') - 7);
    resolver(refusal("plugin " + plugin + " not found"));
    return CallFate::Taken;
  }
  if (call.body_error) {
    resolver(refusal(*call.body_error));
    return CallFate::Taken;
  }
  auto once = std::make_shared<AnswerOnce>(std::move(resolver));
  const std::string command = call.command;
  // A call refused while its handler unwinds is the invocation dropped by a panic (or an exception
  // that escaped the handler), which says "not found": the page is told the command failed.
  Invocation invocation(std::move(call.command), std::move(call.body), std::move(call.window_label),
                        handle_.get(), [once, command](Answer a) {
                          if (!a.ok && std::uncaught_exceptions() > 0) {
                            a.error = "panic dans " + command;
                          }
                          (*once)(std::move(a));
                        });
  const bool known = hooks_.command_handler && hooks_.command_handler(std::move(invocation));
  if (!known) (*once)(refusal("Command " + command + " not found"));
  return CallFate::Taken;
}

void AppCore::page_load(Window& window, const PageLoad& load) {
  if (hooks_.page_load) hooks_.page_load(window, load);
}

void AppCore::window_event(Window& window, WindowEvent& event) {
  for (const auto& hook : hooks_.window_events) hook(window, event);
}

}  // namespace framework
