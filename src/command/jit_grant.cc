#include "command/jit_grant.h"

#include <fmt/format.h>

#include <limits>

#include "command/args.h"
#include "command/reply.h"

namespace command {
namespace {

// expiry − now as a signed count, clamped to the signed 64-bit range instead of wrapping.
std::int64_t remaining(std::uint64_t expiry, std::uint64_t now) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (expiry >= now) {
    const std::uint64_t d = expiry - now;
    return d > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(d);
  }
  const std::uint64_t d = now - expiry;
  return d > kMax ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(d);
}

}  // namespace

JitGrantTable::JitGrantTable(Clock& clock) : shared_(std::make_shared<Shared>(clock)) {}

Result<void> JitGrantTable::arm(std::uint64_t expires_at_ms, std::string session_id,
                                std::optional<std::string> proof) const {
  if (expires_at_ms == 0) {
    clear();
    return {};
  }
  std::string p = proof.value_or(std::string());
  if (!p.empty() && session_id.empty()) return fail(std::string(kJitProofWithoutSession));
  std::lock_guard lock(shared_->mu);
  shared_->grant = JitGrant{std::move(session_id), std::move(p), expires_at_ms};
  return {};
}

void JitGrantTable::clear() const {
  std::lock_guard lock(shared_->mu);
  shared_->grant.reset();
}

JitStatus JitGrantTable::status() const {
  auto grant = current();
  if (!grant) return JitStatus{};
  const std::int64_t left = remaining(grant->expires_at_ms, shared_->clock.now_ms());
  return JitStatus{true, left <= 0, grant->expires_at_ms, left, std::move(grant->session_id)};
}

bool JitGrantTable::allows_now() const {
  std::optional<std::uint64_t> expiry;
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->grant) expiry = shared_->grant->expires_at_ms;
  }
  return !expiry || shared_->clock.now_ms() < *expiry;
}

std::optional<std::string> JitGrantTable::refusal(std::string_view action_words) const {
  if (allows_now()) return std::nullopt;
  return fmt::format("Accès JIT expiré — {}.", action_words);
}

std::optional<JitGrant> JitGrantTable::current() const {
  std::lock_guard lock(shared_->mu);
  return shared_->grant;
}

std::string JitGrantTable::next_request_id() const {
  return shared_->request_ids.next();
}

const JitGrantTable* access_grant(framework::Invocation& inv) {
  Args args(inv);
  return args.state<JitGrantTable>("grant");
}

bool access_allowed(framework::Invocation& inv, std::string_view action_words) {
  const JitGrantTable* grant = access_grant(inv);
  if (grant == nullptr) return false;
  auto refusal = grant->refusal(action_words);
  if (!refusal) return true;
  reply_error(inv, std::move(*refusal));
  return false;
}

}  // namespace command
