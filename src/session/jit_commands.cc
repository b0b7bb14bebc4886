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
  command::reply(inv, command::jit_grant_table().arm(*expires_at_ms, std::move(*session_id),
                                                     std::move(*proof)));
}

void jit_disarm(framework::Invocation inv) {
  command::clear_jit_grant();
  command::reply(inv, nullptr);
}

void jit_status(framework::Invocation inv) {
  command::reply(inv, command::jit_grant_table().status());
}

}  // namespace session
