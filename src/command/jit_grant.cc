#include "command/jit_grant.h"

#include <fmt/format.h>

#include <limits>

#include "platform/clock.h"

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

Result<void> JitGrantTable::arm(std::uint64_t expires_at_ms, std::string session_id,
                                std::optional<std::string> proof) {
  if (expires_at_ms == 0) {
    clear();
    return {};
  }
  std::string p = proof.value_or(std::string());
  if (!p.empty() && session_id.empty()) return fail(std::string(kJitProofWithoutSession));
  std::lock_guard lock(mu_);
  grant_ = JitGrant{std::move(session_id), std::move(p), expires_at_ms};
  return {};
}

void JitGrantTable::clear() {
  std::lock_guard lock(mu_);
  grant_.reset();
}

JitStatus JitGrantTable::status() {
  auto grant = current();
  if (!grant) return JitStatus{};
  const std::int64_t left = remaining(grant->expires_at_ms, clock_.now_ms());
  return JitStatus{true, left <= 0, grant->expires_at_ms, left, std::move(grant->session_id)};
}

bool JitGrantTable::allows_now() {
  std::optional<std::uint64_t> expiry;
  {
    std::lock_guard lock(mu_);
    if (grant_) expiry = grant_->expires_at_ms;
  }
  return !expiry || clock_.now_ms() < *expiry;
}

std::optional<std::string> JitGrantTable::refusal(std::string_view action_words) {
  if (allows_now()) return std::nullopt;
  return fmt::format("Accès JIT expiré — {}.", action_words);
}

std::optional<JitGrant> JitGrantTable::current() {
  std::lock_guard lock(mu_);
  return grant_;
}

JitGrantTable& jit_grant_table() {
  static SystemClock clock;
  static JitGrantTable table(clock);
  return table;
}

bool jit_allows_now() {
  return jit_grant_table().allows_now();
}

std::optional<std::string> jit_refusal(std::string_view action_words) {
  return jit_grant_table().refusal(action_words);
}

std::optional<JitGrant> current_jit_grant() {
  return jit_grant_table().current();
}

void clear_jit_grant() {
  jit_grant_table().clear();
}

}  // namespace command
