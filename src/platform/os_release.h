// The system's identification file, os-release (/etc/os-release, else /usr/lib/os-release).
//
// Thread: any.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The text of the file under `root`, or nothing when neither file can be read.
std::optional<std::string> read_os_release(const std::filesystem::path& root = "/");

// The value of `key` in an os-release text (the last assignment, its shell-style quoting with ",
// ' or none undone, a backslash keeping the next character as is); nothing when the key is
// missing or its value empty.
std::optional<std::string> os_release_value(std::string_view os_release, std::string_view key);
