// The folder browser's small commands: one folder created for the other side (checked against
// the name rules of Windows, since files travel to Windows peers too, and logged), the folders
// where browsing starts, a path test and a file's SHA-256.
//
// Thread: the asynchronous runtime's blocking pool (the folders may take an account lookup or a
// folder's creation, the others name a path).
#pragma once

#include <string>
#include <string_view>

#include "command/jit_grant.h"
#include "files/local_path.h"
#include "framework/invocation.h"
#include "platform/result.h"

namespace files {

// The reason a folder name is refused ("nom vide", ...), or nothing.
std::optional<std::string> folder_name_refusal(std::string_view name);

// The new folder's path, or "[code] message".
Result<std::string> create_directory(std::string_view parent, std::string_view name,
                                     const command::JitGrantTable& grant, bool host_side,
                                     const NetworkProbe& is_network);

// 64 lower-case hexadecimal digits.
Result<std::string> hash_file_sha256(const std::string& path);

void create_directory(framework::Invocation inv);
void get_home_directory(framework::Invocation inv);
void get_download_directory(framework::Invocation inv);
void get_desktop_directory(framework::Invocation inv);
void get_tlp_logs_directory(framework::Invocation inv);
void path_exists(framework::Invocation inv);
void hash_file_sha256(framework::Invocation inv);

}  // namespace files
