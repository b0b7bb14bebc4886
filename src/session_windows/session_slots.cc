#include "session_windows/session_slots.h"

#include <utility>

#include <fmt/format.h>

#include <algorithm>

#include "platform/log.h"

namespace session_windows {
namespace {

void hide_window_and_reset(SessionSlotTable& table, const framework::AppHandle& app,
                           const std::string& label) {
  if (auto window = app.get_window(label)) (void)window->hide();
  table.reset(label);
}

}  // namespace

bool is_session_window_label(std::string_view label) {
  return std::ranges::find(kSessionWindowLabels, label) != kSessionWindowLabels.end();
}

SessionSlot* find_slot(SlotArray& slots, std::string_view label) {
  for (auto& slot : slots) {
    if (slot.label == label) return &slot;
  }
  return nullptr;
}

SessionSlotTable::SessionSlotTable(BreadcrumbSink breadcrumbs)
    : breadcrumbs_(std::move(breadcrumbs)) {
  for (std::size_t i = 0; i < slots_.size(); ++i) slots_[i].label = kSessionWindowLabels[i];
}

bool take_close_click(SessionSlot& slot) {
  const auto clicked = std::exchange(slot.close_requested_at, std::nullopt);
  if (clicked && !slot.close_taken_at) slot.close_taken_at = clicked;
  return clicked.has_value();
}

void SessionSlotTable::reset(std::string_view label) {
  std::lock_guard lock(slots_mu_);
  SessionSlot* slot = find_slot(slots_, label);
  if (slot == nullptr) return;
  slot->claim.reset();
  slot->ended = false;
  slot->close_guard = false;
  slot->close_requested_at.reset();
  slot->close_taken_at.reset();
  slot->close_question_taken = false;
  slot->transfer_seen_at.reset();
}

std::uint64_t SessionSlotTable::next_generation() {
  std::lock_guard lock(generation_mu_);
  return ++generation_;
}

void SessionSlotTable::leave_breadcrumb(std::string_view text) const {
  if (breadcrumbs_) breadcrumbs_(text);
}

Result<void> show_session_window(const framework::AppHandle& app, std::string_view label) {
  auto window = app.get_window(label);
  if (!window) return fail(fmt::format("session window '{}' absente (build portable ?)", label));
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
  return {};
}

void hide_session_window(SessionSlotTable& table, const framework::AppHandle& app,
                         std::string_view label) {
  std::string owned(label);
  if (app.on_main_thread()) return hide_window_and_reset(table, app, owned);
  auto posted = app.run_on_main([&table, app, owned] { hide_window_and_reset(table, app, owned); });
  // The loop has ended: no window is left to hide, the slot is still freed.
  if (!posted) table.reset(owned);
}

Result<std::string> open_session_slot(SessionSlotTable& table, const framework::AppHandle& app,
                                      SessionSlotClaim request) {
  struct Outcome {
    std::string label;
    std::string detail;
    bool already_open = false;
    bool full = false;
  };
  const Outcome outcome = table.with_slots([&](SlotArray& slots) {
    Outcome out;
    SessionSlot* slot = nullptr;
    for (auto& s : slots) {
      if (s.claim && s.claim->targetId == request.targetId) {
        slot = &s;
        break;
      }
    }
    if (slot != nullptr && !slot->ended) {
      out.label = slot->label;
      out.already_open = true;
      return out;
    }
    if (slot == nullptr) {
      for (auto& s : slots) {
        if (!s.claim) {
          slot = &s;
          break;
        }
      }
    }
    if (slot == nullptr) {
      out.full = true;
      return out;
    }
    request.generation = table.next_generation();
    slot->claim = std::move(request);
    slot->ended = false;
    slot->close_guard = false;
    slot->close_requested_at.reset();
    slot->close_taken_at.reset();
    slot->close_question_taken = false;
    slot->transfer_seen_at.reset();
    out.label = slot->label;
    out.detail =
        fmt::format("cible {} (génération {})", slot->claim->targetId, slot->claim->generation);
    return out;
  });

  if (outcome.full) return fail("session_windows_full");
  if (outcome.already_open) {
    hostlog::info(kLog, "[5.170] {} : session déjà ouverte → fenêtre ramenée", outcome.label);
    auto shown = show_session_window(app, outcome.label);
    if (!shown) return std::unexpected(shown.error());
    return outcome.label;
  }
  hostlog::info(kLog, "[5.170] {} : session ouverte, {}", outcome.label, outcome.detail);
  table.leave_breadcrumb(outcome.label + " : session ouverte");
  auto shown = show_session_window(app, outcome.label);
  if (!shown) {
    table.with_slots([&](SlotArray& slots) {
      if (SessionSlot* slot = find_slot(slots, outcome.label)) slot->claim.reset();
    });
    return std::unexpected(shown.error());
  }
  return outcome.label;
}

}  // namespace session_windows
