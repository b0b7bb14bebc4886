#include "input/hid_worker.h"

#include <fmt/format.h>

#include "input/hid_log.h"
#include "platform/utf8.h"

namespace input {
namespace {

bool pointer_auditable(const MouseEvent& event) {
  return std::holds_alternative<ButtonDown>(event) || std::holds_alternative<Click>(event) ||
         std::holds_alternative<DoubleClick>(event);
}

std::string pointer_audit_text(const MouseEvent& event, PointerPosition at) {
  const auto text = [&](MouseButton button, std::string_view what) {
    return fmt::format("{} {} {},{}", button_name(button), what, at.x, at.y);
  };
  if (const auto* down = std::get_if<ButtonDown>(&event)) return text(down->button, "down");
  if (const auto* click = std::get_if<Click>(&event)) return text(click->button, "click");
  return text(std::get<DoubleClick>(event).button, "dblclick");
}

std::string key_audit_text(const KeyboardEvent& event) {
  struct Text {
    std::string operator()(const KeyDown& k) const {
      return fmt::format("keydown vk={}", k.key_code);
    }
    std::string operator()(const KeyUp& k) const { return fmt::format("keyup vk={}", k.key_code); }
    std::string operator()(const KeyPress& k) const {
      return fmt::format("keypress vk={}", k.key_code);
    }
    std::string operator()(const Char& c) const {
      return "char " + encode_utf8(std::u32string_view(&c.character.value, 1));
    }
    std::string operator()(const input::Text& t) const { return "text " + t.text; }
  };
  return std::visit(Text{}, event);
}

}  // namespace

void HidWorker::run(std::stop_token stop) {
  const auto settle = [this] { s_.injector.settle(); };
  while (auto command = queue_.take(stop, kSettleAfter, settle)) {
    handle(*command);
    if (queue_.empty()) s_.injector.flush();
  }
}

void HidWorker::handle(const HidCommand& command) {
  if (const auto* mouse = std::get_if<MouseCommand>(&command)) return handle_mouse(mouse->event);
  if (const auto* key = std::get_if<KeyCommand>(&command)) return handle_key(key->event);
  if (const auto* text = std::get_if<TextCommand>(&command)) return handle_text(text->text);
  if (const auto* release = std::get_if<ReleaseKeyCommand>(&command)) {
    return handle_release_key(release->key_code);
  }
  s_.router.release_all();
}

bool HidWorker::jit_still_allows(std::string_view label) {
  if (s_.access_allowed()) return true;
  hostlog::warn(kHidLog, "accès JIT expiré entre le dépôt et l'injection — {} abandonné", label);
  return false;
}

void HidWorker::audit_hid_text(AuditKind kind, std::string text) {
  if (ensure_default_desktop(s_.desktop)) {
    s_.audit.push(kind, std::move(text));
  } else {
    s_.audit.push(kind, std::string(kRedactedAudit));
  }
}

void HidWorker::audit_secure_route_result(const RouteOutcome& outcome, AuditKind kind,
                                          bool auditable) {
  if (outcome.kind == RouteOutcome::Kind::Delivered) {
    if (auditable && s_.audit.switch_on()) s_.audit.push(kind, std::string(kRedactedAudit));
  } else if (outcome.kind == RouteOutcome::Kind::Refused) {
    hostlog::warn(kHidLog, "injection sur bureau sécurisé a échoué : {}", outcome.error);
  }
}

void HidWorker::diagnose_slow_injection(std::string_view label, std::uint64_t start_ms) {
  const std::uint64_t now = s_.clock.uptime_ms();
  const std::uint64_t elapsed = now >= start_ms ? now - start_ms : 0;
  if (elapsed < kSlowInjectionMs) return;
  hostlog::warn(kHidLog,
                "injection HID lente : {} a pris {} ms (SendInput a bloqué le fil d'injection — "
                "l'hôte reste vivant)",
                label, elapsed);
  if (!s_.probe.armed()) return;
  const CursorPoint cursor = s_.probe.read_cursor_position();
  const std::string hang = fmt::format("fenetre_bloquee: sous_curseur={} premier_plan={}",
                                       hang_word(s_.probe.window_at_hangs(cursor)),
                                       hang_word(s_.probe.foreground_hangs()));
  s_.probe.append_cursor_freeze_log(
      fmt::format("INJECTION LENTE — event={} duree={}ms curseur=({},{}) | {}", label, elapsed,
                  cursor.x, cursor.y, hang) +
      window_tail(s_.probe.describe_window_at(cursor), s_.probe.describe_cursor_clip()));
}

void HidWorker::handle_mouse(const MouseEvent& event) {
  const std::string_view label = injection_label(event);
  if (!jit_still_allows(label)) return;
  const RouteOutcome outcome = s_.router.route(event);
  if (outcome.kind != RouteOutcome::Kind::InjectLocally) {
    return audit_secure_route_result(outcome, AuditKind::Pointer, pointer_auditable(event));
  }
  if (const auto* to = std::get_if<MoveAbsolute>(&event); to != nullptr && s_.probe.armed()) {
    probe_check_.before_absolute_move(to->x, to->y, s_.probe, s_.clock);
  }
  const std::uint64_t start = s_.clock.uptime_ms();
  const Result<void> injected = s_.injector.inject_mouse_event(event);
  diagnose_slow_injection(label, start);
  if (!injected) {
    if (s_.probe.armed()) {
      const CursorPoint cursor = s_.probe.read_cursor_position();
      s_.probe.append_cursor_freeze_log(
          fmt::format("SENDINPUT REFUSE — event={} erreur=\"{}\" curseur=({},{})", label,
                      injected.error().text, cursor.x, cursor.y) +
          window_tail(s_.probe.describe_window_at(cursor), s_.probe.describe_cursor_clip()));
    }
    hostlog::warn(kHidLog, "injection souris {} a échoué: {}", label, injected.error().text);
    return;
  }
  const PointerPosition at = s_.state.note_pointer_injected(event);
  if (s_.audit.switch_on() && pointer_auditable(event)) {
    audit_hid_text(AuditKind::Pointer, pointer_audit_text(event, at));
  }
}

void HidWorker::handle_key(const KeyboardEvent& event) {
  if (!jit_still_allows(kKeyboardLabel)) return;
  const RouteOutcome outcome = s_.router.route(event);
  if (outcome.kind != RouteOutcome::Kind::InjectLocally) {
    return audit_secure_route_result(outcome, AuditKind::KeyboardAndText, true);
  }
  std::optional<std::string> audit;
  if (s_.audit.switch_on()) audit = key_audit_text(event);
  const std::uint64_t start = s_.clock.uptime_ms();
  const Result<void> injected = s_.injector.inject_key_and_track(event);
  diagnose_slow_injection(kKeyboardLabel, start);
  if (!injected) {
    hostlog::warn(kHidLog, "injection clavier a échoué: {}", injected.error().text);
  } else if (audit) {
    audit_hid_text(AuditKind::KeyboardAndText, std::move(*audit));
  }
}

void HidWorker::handle_text(const std::string& text) {
  if (!jit_still_allows(kTextLabel)) return;
  const KeyboardEvent event = Text{text};
  const RouteOutcome outcome = s_.router.route(event);
  if (outcome.kind != RouteOutcome::Kind::InjectLocally) {
    return audit_secure_route_result(outcome, AuditKind::KeyboardAndText, true);
  }
  std::optional<std::string> audit;
  if (s_.audit.switch_on()) audit = "text " + text;
  const std::uint64_t start = s_.clock.uptime_ms();
  const Result<void> injected = s_.injector.inject_key_event(event);
  diagnose_slow_injection(kTextLabel, start);
  if (!injected) {
    hostlog::warn(kHidLog, "injection texte a échoué: {}", injected.error().text);
  } else if (audit) {
    audit_hid_text(AuditKind::KeyboardAndText, std::move(*audit));
  }
}

void HidWorker::handle_release_key(std::uint16_t key_code) {
  const Result<void> released = s_.injector.inject_key_and_track(KeyUp{key_code});
  if (!released) {
    hostlog::warn(kHidLog, "release_all_keys: relâchement a échoué: {}", released.error().text);
  }
}

}  // namespace input
