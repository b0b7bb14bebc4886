// The native road of the guest session's revocation: when the main window closes, the API address
// and host token that the page published are used once to delete the guest session on the API
// server. Blocking; runs on the revocation thread started by the close of the main window.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "command/managed_states.h"
#include "framework/app_handle.h"

namespace session {

inline constexpr auto kRevokeTimeLimit = std::chrono::milliseconds(2000);

// "https://api.x/" → "https://api.x/guest/sessions/self": every trailing "/" of the address goes.
std::string guest_revoke_url(std::string api_url);

// DELETE {api}/guest/sessions/self with the host token as bearer, 2 s overall, proxies from
// HTTP_PROXY / HTTPS_PROXY / ALL_PROXY. The outcome is ignored by the caller; it is returned
// (the HTTP status, 0 on a transport error or time-out) for tests.
long send_guest_revocation(const std::string& api_url, const std::string& host_token);

// Thread body of the main window's close: revokes the guest session when a record was taken,
// then exits the application with 0.
void revoke_guest_session_on_close(framework::AppHandle app,
                                   std::optional<command::GuestRevoke> record);

}  // namespace session
