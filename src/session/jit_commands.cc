#include "session/jit_commands.h"

#include "command/args.h"
#include "command/reply.h"
#include "command/jit_grant.h"

namespace session {

void jit_arm(framework::Invocation inv) {
  command::Args args(inv);
  auto expires_at_ms = args.required<std::uint64_t>("expiresAtMs");
  if (!expires_at_ms) return;
  auto session_id = args.required<std::string>("sessionId");
  if (!session_id) return;
  auto proof = args.optional<std::string>("proof");
  if (!proof) return;
  const auto* grant = command::access_grant(inv);
  if (grant == nullptr) return;
  command::reply(inv, grant->arm(*expires_at_ms, std::move(*session_id), std::move(*proof)));
}

void jit_disarm(framework::Invocation inv) {
  const auto* grant = command::access_grant(inv);
  if (grant == nullptr) return;
  grant->clear();
  command::reply(inv, nullptr);
}

void jit_status(framework::Invocation inv) {
  const auto* grant = command::access_grant(inv);
  if (grant == nullptr) return;
  command::reply(inv, grant->status());
}

}  // namespace session
