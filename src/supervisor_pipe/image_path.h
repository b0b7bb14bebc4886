// The two helpers with which a client proves that a pipe's server is the genuine supervisor: the
// server's executable, read from /proc, compared with the expected one after normalisation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process_table.h"

namespace supervisor_pipe {

// The full path of the process's executable as text (invalid UTF-8 becomes U+FFFD), or nothing
// when it cannot be read. A binary replaced since the process started reads with the kernel's
// " (deleted)" suffix, so it never matches an expected path.
std::optional<std::string> query_process_image_path(std::uint32_t pid,
                                                    const std::filesystem::path& proc = kProcRoot);

// The path in a form fit for comparison: taken as text (invalid UTF-8 becomes U+FFFD), then
// lexically normalised ("//" and "." removed, ".." resolved by name). Letter case is kept: the
// file system tells capitals apart.
std::string normalize_image_path(std::string_view path);

}  // namespace supervisor_pipe
