#include "session_windows/window_events.h"

#include <chrono>

#include "platform/log.h"
#include "platform/named_thread.h"

namespace session_windows {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kForcedCloseSeconds = 3;

// Run in the page: a cancelable event the viewer takes while its transfer runs, answering by
// calling `detail.answer`. Says whether the page took it; the answer then waits in the page for
// kAnswerScript.
constexpr const char* kAskScript = R"JS((() => {
  let answer = null;
  const answered = new Promise((resolve) => { answer = resolve; });
  const ask = new CustomEvent('tlp-session-close-request', { cancelable: true, detail: { answer } });
  if (window.dispatchEvent(ask)) return false;
  window[Symbol.for('tlp.sessionCloseAnswer')] = answered;
  return true;
})())JS";
constexpr const char* kAnswerScript = "window[Symbol.for('tlp.sessionCloseAnswer')] ?? null";

// How often a forced close looks again while the technician decides.
constexpr std::uint64_t kDecidingLookMs = 1000;

// Whole seconds from `at` to `now`; nothing when the clock went backwards.
std::optional<std::uint64_t> whole_seconds_since(std::uint64_t at, std::uint64_t now) {
  if (now < at) return std::nullopt;
  return (now - at) / 1000;
}

// Until when (uptime) the slot's transfer counts as moving: the page declared it (the guard is
// on, on a claimed slot) and one of its chunks was seen less than kTransferMovingMs before.
// Nothing when it does not move at `now`.
std::optional<std::uint64_t> transfer_moving_until(const SessionSlot& slot, std::uint64_t now) {
  if (!slot.close_guard || !slot.claim || !slot.transfer_seen_at) return std::nullopt;
  const std::uint64_t until = *slot.transfer_seen_at + kTransferMovingMs;
  if (until <= now) return std::nullopt;
  return until;
}

void close_at_once(SessionSlotTable& table, const framework::AppHandle& app,
                   const std::string& label) {
  hostlog::info(kLog, "[5.170] {} : fenêtre fermée (X) → session raccrochée, slot libéré", label);
  table.leave_breadcrumb(label + " : fenêtre fermée (X)");
  hide_session_window(table, app, label);
}

// The page took (or not) the question asked for the claim of `generation`: while the technician
// decides, the click is not forced.
void on_taken(SessionSlotTable& table, const std::string& label, std::uint64_t generation,
              bool taken) {
  if (!taken) return;
  const bool deciding = table.with_slots([&](SlotArray& slots) {
    SessionSlot* slot = find_slot(slots, label);
    if (slot == nullptr || !slot->claim || slot->claim->generation != generation ||
        !slot->close_requested_at) {
      return false;
    }
    slot->close_question_taken = true;
    return true;
  });
  if (!deciding) return;
  hostlog::info(kLog, "[5.170] {} : X pendant un transfert → le technicien décide", label);
}

// The technician's answer to the question asked for the claim of `generation`: "leave" closes
// the window, "stay" takes the click; anything else (the page could not ask) leaves the click to
// the forced-close rules. An answer for a claim that is gone changes nothing.
void on_answer(SessionSlotTable& table, const framework::AppHandle& app, const std::string& label,
               std::uint64_t generation, const Result<nlohmann::json>& answer) {
  const std::string word = answer && answer->is_string() ? answer->get<std::string>() : "";
  const bool known = word == "leave" || word == "stay";
  const bool current = table.with_slots([&](SlotArray& slots) {
    SessionSlot* slot = find_slot(slots, label);
    if (slot == nullptr || !slot->claim || slot->claim->generation != generation) return false;
    slot->close_question_taken = false;
    if (word == "stay") {
      slot->close_requested_at.reset();
      slot->close_taken_at.reset();
    }
    return true;
  });
  if (!known) {
    hostlog::info(kLog, "[5.170] {} : X pendant un transfert, la page n'a pas pu demander ({})",
                  label, answer ? answer->dump() : answer.error().text);
    return;
  }
  if (!current) return;
  if (word == "stay") {
    hostlog::info(kLog, "[5.170] {} : X pendant un transfert → le technicien reste", label);
    return;
  }
  close_at_once(table, app, label);
}

}  // namespace

CloseGuardServices close_guard_services(Clock& clock) {
  return {clock,
          [](std::function<void()> body) {
            // Detached: it only sleeps and then hides one window; the process may end first.
            spawn_detached("session-xclose", std::move(body));
          },
          [](const framework::AppHandle& app, const std::string& label, AskTaken taken,
             AskAnswer answer) {
            auto window = app.get_window(label);
            if (!window) {
              taken(false);
              return answer(fail("no window"));
            }
            window->execute_script(
                kAskScript, [window, taken = std::move(taken),
                             answer = std::move(answer)](Result<nlohmann::json> asked) mutable {
                  const bool took = asked && asked->is_boolean() && asked->get<bool>();
                  taken(took);
                  if (!took) return answer(asked ? Result<nlohmann::json>(nullptr) : asked);
                  window->execute_script(kAnswerScript, std::move(answer));
                });
          }};
}

void note_transfer_chunk(SessionSlotTable& table, std::string_view label, std::uint64_t now) {
  if (!is_session_window_label(label)) return;
  table.with_slots([&](SlotArray& slots) {
    if (SessionSlot* slot = find_slot(slots, label)) slot->transfer_seen_at = now;
  });
}

void handle_session_window_close(SessionSlotTable& table, const framework::AppHandle& app,
                                 const std::string& label, const CloseGuardServices& services) {
  const std::uint64_t now = services.clock.uptime_ms();
  enum class Decision { CloseNow, StartForcedClose, AskAndStartForcedClose };
  std::uint64_t generation = 0;
  const Decision decision = table.with_slots([&](SlotArray& slots) {
    SessionSlot* slot = find_slot(slots, label);
    if (slot == nullptr || !slot->close_guard || !slot->claim) return Decision::CloseNow;
    generation = slot->claim->generation;
    if (!slot->close_requested_at && slot->close_taken_at) {
      // The page took an earlier click and has not acted on it.
      const auto age = whole_seconds_since(*slot->close_taken_at, now);
      if (age && *age >= kForcedCloseSeconds) return Decision::CloseNow;
    }
    if (!slot->close_requested_at) {
      slot->close_requested_at = now;
      slot->close_question_taken = false;
      return transfer_moving_until(*slot, now) ? Decision::AskAndStartForcedClose
                                               : Decision::StartForcedClose;
    }
    const auto age = whole_seconds_since(*slot->close_requested_at, now);
    if (age && *age >= kForcedCloseSeconds) return Decision::CloseNow;
    // The recorded time stays that of the first unanswered click.
    return Decision::StartForcedClose;
  });
  if (decision == Decision::CloseNow) return close_at_once(table, app, label);
  if (decision == Decision::AskAndStartForcedClose) {
    hostlog::info(kLog, "[5.170] {} : X pendant un transfert en cours → confirmation demandée",
                  label);
    services.ask_page(
        app, label,
        [&table, label, generation](bool taken) { on_taken(table, label, generation, taken); },
        [&table, app, label, generation](Result<nlohmann::json> answer) {
          on_answer(table, app, label, generation, answer);
        });
  }
  services.start_thread([&table, app, label, &clock = services.clock] {
    force_close_unanswered_session_window(table, app, label, clock);
  });
}

void force_close_unanswered_session_window(SessionSlotTable& table, const framework::AppHandle& app,
                                           const std::string& label, Clock& clock) {
  clock.sleep_for(std::chrono::seconds(kForcedCloseSeconds));
  for (;;) {
    const std::uint64_t now = clock.uptime_ms();
    // Nothing: leave the click alone; 0: close; else: look again at that uptime (the technician
    // decides, or the transfer moves).
    const auto next = table.with_slots([&](SlotArray& slots) -> std::optional<std::uint64_t> {
      const SessionSlot* slot = find_slot(slots, label);
      if (slot == nullptr || !slot->close_requested_at) return std::nullopt;
      const auto age = whole_seconds_since(*slot->close_requested_at, now);
      if (!age || *age <= kForcedCloseSeconds - 1) return std::nullopt;
      if (slot->close_question_taken) return now + kDecidingLookMs;
      return transfer_moving_until(*slot, now).value_or(0);
    });
    if (!next) return;
    if (*next == 0) break;
    clock.sleep_for(std::chrono::milliseconds(*next - now));
  }
  hostlog::warn(kLog, "[5.170] {} : X sans relève du JS depuis 3 s → fermeture d'office", label);
  hide_session_window(table, app, label);
}

}  // namespace session_windows
