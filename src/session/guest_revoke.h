// The native road of the guest session's revocation: when the main window closes, the API address
// and host token that the page published are used once to delete the guest session on the API
// server. Blocking; runs on the revocation thread started by the close of the main window, with
// the HTTP client library's state that start-up set up.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "command/managed_states.h"
#include "framework/app_handle.h"

namespace session {

inline constexpr auto kRevokeTimeLimit = std::chrono::milliseconds(2000);

// libcurl's process-wide state: set up by the constructor (curl_global_init), released by the
// destructor. Start-up owns the program's, before any revocation can run.
//
// Thread: built and destroyed on one thread while no transfer runs; read from any.
class CurlGlobalState {
 public:
  CurlGlobalState();
  ~CurlGlobalState();
  CurlGlobalState(const CurlGlobalState&) = delete;
  CurlGlobalState& operator=(const CurlGlobalState&) = delete;

  // False when the library could not be set up: no request is made then.
  bool ready() const { return ready_; }

 private:
  bool ready_;
};

// "https://api.x/" → "https://api.x/guest/sessions/self": every trailing "/" of the address goes.
std::string guest_revoke_url(std::string api_url);

// DELETE {api}/guest/sessions/self with the host token as bearer, 2 s overall, proxies from
// HTTP_PROXY / HTTPS_PROXY / ALL_PROXY. The outcome is ignored by the caller; it is returned
// (the HTTP status, 0 on a transport error or time-out, or when `curl` is not ready) for tests.
long send_guest_revocation(const CurlGlobalState& curl, const std::string& api_url,
                           const std::string& host_token);

// Thread body of the main window's close: revokes the guest session when a record was taken,
// then exits the application with 0.
void revoke_guest_session_on_close(const CurlGlobalState& curl, framework::AppHandle app,
                                   std::optional<command::GuestRevoke> record);

}  // namespace session
