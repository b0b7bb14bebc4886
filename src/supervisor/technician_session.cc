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

TechnicianSessionSlot& technician_session_slot() {
  static TechnicianSessionSlot slot;
  return slot;
}

void technician_session_set(framework::Invocation inv) {
  command::Args args(inv);
  auto token = args.required<std::string>("token");
  if (!token) return;
  auto expires_at = args.required<std::uint64_t>("expiresAt");
  if (!expires_at) return;
  supervisor::raise_and_lock(inv.app());
  technician_session_slot().set(std::move(*token), *expires_at);
  command::reply(inv, nullptr);
}

void technician_session_get(framework::Invocation inv) {
  command::reply(inv, technician_session_slot().get(now_ms() / 1000));
}

void technician_session_clear(framework::Invocation inv) {
  technician_session_slot().clear();
  command::reply(inv, nullptr);
}

}  // namespace supervisor
