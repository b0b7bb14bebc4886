#include "input/hid_commands.h"

#include "command/args.h"
#include "command/reply.h"
#include "input/hid_log.h"
#include "input/hid_runtime.h"
#include "input/secure_input_router.h"
#include "platform/login_session.h"
#include "platform/utf8.h"

namespace input {
namespace {

void lock_now(framework::Invocation& inv) {
  hostlog::info(kHidLog, "lock_workstation: verrouillage de session demandé par le viewer");
  if (auto locked = lock_own_login_session(); !locked) {
    return command::reply_error(inv, "LockWorkStation: " + locked.error().text);
  }
  command::reply(inv, nullptr);
}

}  // namespace

void send_mouse_input(framework::Invocation inv) {
  command::Args args(inv);
  auto event = args.required<MouseEvent>("event");
  if (!event) return;
  hostlog::debug(kHidLog, "Mouse input: {}", injection_label(*event));
  if (!command::access_allowed(inv, kHidAccessWords)) return;
  auto* input = input_service(inv);
  if (input == nullptr) return;
  input->enqueue(MouseCommand{std::move(*event)});
  command::reply(inv, nullptr);
}

void send_keyboard_input(framework::Invocation inv) {
  command::Args args(inv);
  auto event = args.required<KeyboardEvent>("event");
  if (!event) return;
  if (auto valid = validate_secure_key_event(*event); !valid) {
    return command::reply_error(inv, valid.error().text);
  }
  hostlog::debug(kHidLog, "Keyboard input: {}", keyboard_event_name(*event));
  if (!command::access_allowed(inv, kHidAccessWords)) return;
  auto* input = input_service(inv);
  if (input == nullptr) return;
  input->enqueue(KeyCommand{std::move(*event)});
  command::reply(inv, nullptr);
}

void inject_text(framework::Invocation inv) {
  command::Args args(inv);
  auto text = args.required<std::string>("text");
  if (!text) return;
  if (const std::size_t chars = decode_utf8_lossy(*text).size(); chars > kMaxTextChars) {
    return command::reply_error(
        inv, fmt::format("Text too long: {} chars (max {})", chars, kMaxTextChars));
  }
  hostlog::debug(kHidLog, "Injecting text");
  if (!command::access_allowed(inv, kHidAccessWords)) return;
  auto* input = input_service(inv);
  if (input == nullptr) return;
  input->enqueue(TextCommand{std::move(*text)});
  command::reply(inv, nullptr);
}

void release_all_keys(framework::Invocation inv) {
  auto* input = input_service(inv);
  if (input == nullptr) return;
  hostlog::debug(kHidLog, "Releasing all pressed keys");
  queue_release_all_keys(input->queue(), input->injector_state());
  command::reply(inv, nullptr);
}

void is_key_pressed(framework::Invocation inv) {
  command::Args args(inv);
  auto key_code = args.required<std::uint16_t>("keyCode");
  if (!key_code) return;
  auto* input = input_service(inv);
  if (input == nullptr) return;
  command::reply(inv, input->key_down_now(*key_code));
}

void lock_workstation(framework::Invocation inv) {
  // The bus call may wait on logind (a blocking command).
  lock_now(inv);
}

}  // namespace input
