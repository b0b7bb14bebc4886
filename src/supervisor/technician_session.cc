#include "supervisor/technician_session.h"

#include "command/args.h"
#include "command/reply.h"
#include "platform/clock.h"
#include "supervisor/client_station.h"

namespace supervisor {

void TechnicianSessionSlot::set(std::string token, std::uint64_t expires_at) {
  std::lock_guard lock(mutex_);
  held_ = Held{std::move(token), expires_at};
}

std::optional<std::string> TechnicianSessionSlot::get(std::uint64_t now_s) {
  std::lock_guard lock(mutex_);
  if (!held_) return std::nullopt;
  if (now_s < held_->expires_at) return held_->token;
  held_.reset();
  return std::nullopt;
}

void TechnicianSessionSlot::clear() {
  std::lock_guard lock(mutex_);
  held_.reset();
}

namespace {

TechnicianSessionSlot* session_slot(command::Args& args) {
  return args.state<TechnicianSessionSlot>("slot");
}

}  // namespace

void technician_session_set(framework::Invocation inv) {
  command::Args args(inv);
  auto token = args.required<std::string>("token");
  if (!token) return;
  auto expires_at = args.required<std::uint64_t>("expiresAt");
  if (!expires_at) return;
  auto* slot = session_slot(args);
  if (slot == nullptr) return;
  supervisor::raise_and_lock(inv.app());
  slot->set(std::move(*token), *expires_at);
  command::reply(inv, nullptr);
}

void technician_session_get(framework::Invocation inv) {
  command::Args args(inv);
  auto* slot = session_slot(args);
  if (slot == nullptr) return;
  command::reply(inv, slot->get(now_ms() / 1000));
}

void technician_session_clear(framework::Invocation inv) {
  command::Args args(inv);
  auto* slot = session_slot(args);
  if (slot == nullptr) return;
  slot->clear();
  command::reply(inv, nullptr);
}

}  // namespace supervisor
