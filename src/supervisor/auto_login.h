// Two commands about the machine around logon: whether the display manager logs a user on by
// itself (the technicians learn it when their "hid" channel opens), and the marker gui-released
// that hands the machine's signaling identity over to the supervisor's pre-login host.
//
// Thread: the command thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/invocation.h"

namespace supervisor {

inline constexpr std::string_view kReleasedMarker = "gui-released";

// The value of `key` in `[section]` of an INI-style text (the last one given), trimmed; "#" and
// ";" begin comment lines.
std::optional<std::string> ini_value(std::string_view text, std::string_view section,
                                     std::string_view key);

// Whether the display manager named by <root>/etc/X11/default-display-manager logs a user on by
// itself: gdm3 (daemon.conf: AutomaticLoginEnable true with an AutomaticLogin user), lightdm
// (autologin-user of [Seat:*]) or sddm ([Autologin] User), each manager's settings read from its
// drop-in folders and main file in the manager's own order, the last value given winning.
// Unknown or unreadable: false.
bool auto_login_enabled(const std::filesystem::path& root);

// {} → boolean; never fails.
void query_auto_login(framework::Invocation inv);
// {released: boolean} → null. Writes or removes the marker (best effort) and notes it in
// session-notify.log.
void set_signaling_released(framework::Invocation inv);

}  // namespace supervisor
