#include "session_windows/window_events.h"

#include <chrono>

#include "platform/log.h"
#include "platform/named_thread.h"

namespace session_windows {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kForcedCloseSeconds = 3;

// Whole seconds from `at` to `now`; nothing when the clock went backwards.
std::optional<std::uint64_t> whole_seconds_since(std::uint64_t at, std::uint64_t now) {
  if (now < at) return std::nullopt;
  return (now - at) / 1000;
}

void close_at_once(SessionSlotTable& table, const framework::AppHandle& app,
                   const std::string& label) {
  hostlog::info(kLog, "[5.170] {} : fenêtre fermée (X) → session raccrochée, slot libéré", label);
  leave_breadcrumb(label + " : fenêtre fermée (X)");
  hide_session_window(table, app, label);
}

}  // namespace

CloseGuardServices close_guard_services() {
  static SystemClock clock;
  return {clock, [](std::function<void()> body) {
            // Detached: it only sleeps 3 s and then hides one window; the process may end first.
            spawn_detached("session-xclose", std::move(body));
          }};
}

void handle_session_window_close(SessionSlotTable& table, const framework::AppHandle& app,
                                 const std::string& label, const CloseGuardServices& services) {
  const std::uint64_t now = services.clock.uptime_ms();
  enum class Decision { CloseNow, StartForcedClose };
  const Decision decision = table.with_slots([&](SlotArray& slots) {
    SessionSlot* slot = find_slot(slots, label);
    if (slot == nullptr || !slot->close_guard || !slot->claim) return Decision::CloseNow;
    if (!slot->close_requested_at) {
      slot->close_requested_at = now;
      return Decision::StartForcedClose;
    }
    const auto age = whole_seconds_since(*slot->close_requested_at, now);
    if (age && *age >= kForcedCloseSeconds) return Decision::CloseNow;
    // The recorded time stays that of the first unanswered click.
    return Decision::StartForcedClose;
  });
  if (decision == Decision::CloseNow) return close_at_once(table, app, label);
  services.start_thread([&table, app, label, &clock = services.clock] {
    force_close_unanswered_session_window(table, app, label, clock);
  });
}

void force_close_unanswered_session_window(SessionSlotTable& table, const framework::AppHandle& app,
                                           const std::string& label, Clock& clock) {
  clock.sleep_for(std::chrono::seconds(kForcedCloseSeconds));
  const std::uint64_t now = clock.uptime_ms();
  const bool unanswered = table.with_slots([&](SlotArray& slots) {
    const SessionSlot* slot = find_slot(slots, label);
    if (slot == nullptr || !slot->close_requested_at) return false;
    const auto age = whole_seconds_since(*slot->close_requested_at, now);
    return age && *age > kForcedCloseSeconds - 1;
  });
  if (!unanswered) return;
  hostlog::warn(kLog, "[5.170] {} : X sans relève du JS depuis 3 s → fermeture d'office", label);
  hide_session_window(table, app, label);
}

}  // namespace session_windows
