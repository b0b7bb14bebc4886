// The process of the X server behind a display name, as the server's own listening socket tells:
// the peer credentials of a connection to it are those of the process that listens.
//
// Thread: any; connects and closes at once.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

// The pid of the local X server of `display_name` (":1", ":1.0", "unix:1"; empty: $DISPLAY);
// nothing for a display of another host, a name that does not read, or a server that does not
// answer on its socket (abstract "@/tmp/.X11-unix/X<n>", then the path).
std::optional<pid_t> x_server_pid(std::string_view display_name = {});
