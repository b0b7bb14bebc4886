#include "session/guest_revoke_info.h"

#include "shell/args.h"
#include "shell/host_state.h"
#include "shell/reply.h"

namespace session {

// Both texts present and non-empty make the record; anything else empties it.
void set_guest_revoke_info(framework::Invocation inv) {
  shell::Args args(inv);
  auto* info = args.state<shell::GuestRevokeInfo>();
  if (!info) return;
  auto api_url = args.optional<std::string>("apiUrl");
  if (!api_url) return;
  auto host_token = args.optional<std::string>("hostToken");
  if (!host_token) return;
  std::optional<shell::GuestRevoke> record;
  if (*api_url && !(*api_url)->empty() && *host_token && !(*host_token)->empty()) {
    record = shell::GuestRevoke{std::move(**api_url), std::move(**host_token)};
  }
  {
    std::lock_guard lock(info->mutex);
    info->pair = std::move(record);
  }
  shell::reply(inv, nullptr);
}

}  // namespace session
