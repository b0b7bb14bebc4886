// The content-security policy every page is served with (the serving adds the script hashes to
// "script-src"). Plain HTTP is allowed to the loopback host only, under both of its names.
#pragma once

#include <string_view>

namespace config {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self' ipc: http://ipc.localhost http://localhost:* http://127.0.0.1:* https: "
    "ws: wss:; img-src 'self' data: blob: asset: https://asset.localhost; "
    "media-src 'self' blob:; font-src 'self' data:;";

}  // namespace config
