#include "session/guest_revoke_info.h"

#include "command/args.h"
#include "command/managed_states.h"
#include "command/reply.h"

namespace session {

// Both texts present and non-empty make the record; anything else empties it.
void set_guest_revoke_info(framework::Invocation inv) {
  command::Args args(inv);
  auto* info = args.state<command::GuestRevokeInfo>();
  if (!info) return;
  auto api_url = args.optional<std::string>("apiUrl");
  if (!api_url) return;
  auto host_token = args.optional<std::string>("hostToken");
  if (!host_token) return;
  std::optional<command::GuestRevoke> record;
  if (*api_url && !(*api_url)->empty() && *host_token && !(*host_token)->empty()) {
    record = command::GuestRevoke{std::move(**api_url), std::move(**host_token)};
  }
  {
    std::lock_guard lock(info->mutex);
    info->pair = std::move(record);
  }
  command::reply(inv, nullptr);
}

}  // namespace session
