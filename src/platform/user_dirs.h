// The user's home and XDG user folders (Downloads, Desktop, ...). user-dirs.dirs is parsed, never
// run by a shell: only `NAME="$HOME/rest"` and `NAME="/absolute"` lines count.
//
// Thread: any (reads the environment and one small file per call).
#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class UserDir { Download, Desktop, Documents, Pictures, Videos };

// $HOME, else the password database's home, else "/".
std::string home_dir();

// The folder that user-dirs.dirs text `dirs_text` gives for `dir`, with `home` for "$HOME".
std::optional<std::string> parse_user_dir(std::string_view dirs_text, UserDir dir,
                                          std::string_view home);

// ${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs's folder, else $HOME/Downloads, $HOME/Desktop,
// $HOME/Documents, $HOME/Pictures or $HOME/Videos. Nothing is created.
std::string user_dir(UserDir dir);
