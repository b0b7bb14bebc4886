// The two origins the web views reach the program under. Both are plain-HTTP hosts of the
// loopback domain that the browser never sends to the network: the backend answers them itself.
// "localhost" subdomains count as secure contexts, so the pages get WebRTC and screen capture.
#pragma once

#include <string_view>

namespace framework {

// The pages: every window loads from here and stays here.
inline constexpr std::string_view kAppOrigin = "http://app.localhost";
// Command calls: POST http://ipc.localhost/<command>.
inline constexpr std::string_view kIpcOrigin = "http://ipc.localhost";

// Whether `url` is on the application origin (scheme and host; no port, no userinfo).
bool on_app_origin(std::string_view url);

}  // namespace framework
