#include "session_windows/session_window_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "command/args.h"
#include "command/reply.h"
#include "platform/log.h"
#include "session_windows/session_slots.h"

namespace session_windows {
namespace {

void hide_if_present(const framework::AppHandle& app, std::string_view label) {
  if (auto window = app.get_window(label)) (void)window->hide();
}

SessionSlotTable* slot_table(command::Args& args) {
  return args.state<SessionSlotTable>("slots");
}

}  // namespace

void session_window_open(framework::Invocation inv) {
  command::Args args(inv);
  SessionSlotClaim request;
  auto target = args.required<std::string>("targetId");
  if (!target) return;
  auto token = args.optional<std::string>("unattendedToken");
  if (!token) return;
  auto kind = args.optional<std::string>("tokenKind");
  if (!kind) return;
  auto tools_only = args.required<bool>("toolsOnly");
  if (!tools_only) return;
  auto wait = args.required<bool>("waitForOnline");
  if (!wait) return;
  request.targetId = std::move(*target);
  request.unattendedToken = std::move(*token);
  request.tokenKind = std::move(*kind);
  request.toolsOnly = *tools_only;
  request.waitForOnline = *wait;
  auto* table = slot_table(args);
  if (table == nullptr) return;
  command::reply(inv, open_session_slot(*table, inv.app(), std::move(request)));
}

void session_window_claim(framework::Invocation inv) {
  command::Args args(inv);
  auto label = args.required<std::string>("slot");
  if (!label) return;
  auto* table = slot_table(args);
  if (table == nullptr) return;
  auto claim = table->with_slots([&](SlotArray& slots) {
    const SessionSlot* slot = find_slot(slots, *label);
    return slot != nullptr ? slot->claim : std::nullopt;
  });
  command::reply(inv, claim);
}

void session_window_is_visible(framework::Invocation inv) {
  command::Args args(inv);
  auto label = args.required<std::string>("slot");
  if (!label) return;
  bool visible = false;
  if (is_session_window_label(*label)) {
    if (auto window = inv.app().get_window(*label)) visible = window->is_visible().value_or(false);
  }
  command::reply(inv, visible);
}

void session_window_release(framework::Invocation inv) {
  command::Args args(inv);
  auto label = args.required<std::string>("slot");
  if (!label) return;
  hostlog::info(kLog, "[5.170] {} : session terminée dans la fenêtre → slot libéré", *label);
  auto* table = slot_table(args);
  if (table == nullptr) return;
  table->reset(*label);
  hide_if_present(inv.app(), *label);
  command::reply(inv, nullptr);
}

void session_window_set_title(framework::Invocation inv) {
  command::Args args(inv);
  auto label = args.required<std::string>("slot");
  if (!label) return;
  auto title = args.required<std::string>("title");
  if (!title) return;
  if (!is_session_window_label(*label)) {
    return command::reply_error(inv, fmt::format("slot inconnu: {}", *label));
  }
  auto window = inv.app().get_window(*label);
  if (!window) return command::reply(inv, nullptr);
  auto r = window->set_title(*title);
  if (!r)
    return command::reply_error(inv, fmt::format("session_window_set_title: {}", r.error().text));
  command::reply(inv, nullptr);
}

void session_window_set_ended(framework::Invocation inv) {
  command::Args args(inv);
  auto label = args.required<std::string>("slot");
  if (!label) return;
  auto ended = args.required<bool>("ended");
  if (!ended) return;
  auto* table = slot_table(args);
  if (table == nullptr) return;
  table->with_slots([&](SlotArray& slots) {
    if (SessionSlot* slot = find_slot(slots, *label)) slot->ended = *ended;
  });
  command::reply(inv, nullptr);
}

void session_window_set_close_guard(framework::Invocation inv) {
  command::Args args(inv);
  auto label = args.required<std::string>("slot");
  if (!label) return;
  auto guarded = args.required<bool>("guarded");
  if (!guarded) return;
  auto* table = slot_table(args);
  if (table == nullptr) return;
  const bool pending_click = table->with_slots([&](SlotArray& slots) {
    SessionSlot* slot = find_slot(slots, *label);
    if (slot == nullptr) return false;
    slot->close_guard = *guarded;
    if (*guarded) return false;
    slot->close_taken_at.reset();
    return std::exchange(slot->close_requested_at, std::nullopt).has_value();
  });
  command::reply(inv, pending_click);
}

void session_window_take_close_request(framework::Invocation inv) {
  command::Args args(inv);
  auto label = args.required<std::string>("slot");
  if (!label) return;
  auto* table = slot_table(args);
  if (table == nullptr) return;
  const bool taken = table->with_slots([&](SlotArray& slots) {
    SessionSlot* slot = find_slot(slots, *label);
    // The page decides now, but a later click 3 s or more after the first one it took closes
    // the window whatever the page does.
    return slot != nullptr && take_close_click(*slot);
  });
  command::reply(inv, taken);
}

void session_window_update_target(framework::Invocation inv) {
  command::Args args(inv);
  auto label = args.required<std::string>("slot");
  if (!label) return;
  auto target = args.required<std::string>("targetId");
  if (!target) return;
  auto* table = slot_table(args);
  if (table == nullptr) return;
  table->with_slots([&](SlotArray& slots) {
    // Two slots never follow one target.
    for (const auto& s : slots) {
      if (s.label != *label && s.claim && s.claim->targetId == *target) return;
    }
    SessionSlot* slot = find_slot(slots, *label);
    if (slot != nullptr && slot->claim) slot->claim->targetId = *target;
  });
  command::reply(inv, nullptr);
}

void session_windows_show_all(framework::Invocation inv) {
  std::vector<std::pair<std::uint64_t, std::string_view>> claimed;
  command::Args args(inv);
  auto* table = slot_table(args);
  if (table == nullptr) return;
  table->with_slots([&](SlotArray& slots) {
    for (const auto& s : slots) {
      if (s.claim) claimed.emplace_back(s.claim->generation, s.label);
    }
  });
  // The most recent session is shown last and keeps the focus.
  std::ranges::sort(claimed);
  for (const auto& [generation, label] : claimed) (void)show_session_window(inv.app(), label);
  command::reply(inv, nullptr);
}

void session_windows_active_count(framework::Invocation inv) {
  command::Args args(inv);
  auto* table = slot_table(args);
  if (table == nullptr) return;
  const auto count = table->with_slots([](SlotArray& slots) {
    return static_cast<std::uint32_t>(
        std::ranges::count_if(slots, [](const SessionSlot& s) { return s.claim.has_value(); }));
  });
  command::reply(inv, count);
}

void session_windows_release_all(framework::Invocation inv) {
  command::Args args(inv);
  auto* table = slot_table(args);
  if (table == nullptr) return;
  hostlog::info(kLog, "[5.170] fin de compte ou de session technicien → tous les slots libérés");
  for (auto label : kSessionWindowLabels) {
    table->reset(label);
    hide_if_present(inv.app(), label);
  }
  command::reply(inv, nullptr);
}

}  // namespace session_windows
