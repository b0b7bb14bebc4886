// The path rules of the folder browser: a text is resolved to its canonical form (links
// followed, "." and ".." removed), and paths on network file systems are refused. List requests
// may name environment variables as %NAME%.
//
// Thread: any.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace files {

using NetworkProbe = std::function<bool(const std::string& canonical)>;

// "Cannot access path '<text>': <system error>" or "Network paths are not permitted: <text>".
Result<std::string> resolve_local_path(std::string_view text, const NetworkProbe& is_network);
Result<std::string> resolve_local_path(std::string_view text);

// %NAME% replaced by the variable's value (names are case-sensitive here); a lone "%" and "%%"
// stay as they are; "Variable d'environnement inconnue : %NAME%" for an unset variable.
Result<std::string> expand_env_vars(std::string_view text);

}  // namespace files
