// The one way the program reads and writes files of the machine data folder, where every local
// user may add files (the folder is 1777). What another user put there must neither hang nor
// mislead the program, so a file counts only when it is a regular file of an expected owner,
// reached without following a link, opened without blocking and no larger than the reader's cap;
// anything else (a FIFO, a link, a folder, a foreign owner, an oversized file) counts as absent.
// The same reader serves the per-user data folder's few files of the same kind.
//
// Callable from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/unique_fd.h"

// Whose file may be believed.
enum class FileOwner {
  Root,        // files the supervisor writes (capability and enrolment files)
  RootOrUser,  // files an administrator or this program's user writes (markers, caches)
};

inline constexpr std::size_t kMachineFileCap = 64 * 1024;

// Whether `file` is a regular file of the expected owner (no link followed, nothing opened).
// A file the system will not describe (access denied) counts as present, as the enrolment test
// wants; a missing one as absent.
bool machine_file_present(const std::filesystem::path& file, FileOwner owner);

// The whole content of `file` when it is a regular file of the expected owner with at most
// `max_bytes` bytes; nothing otherwise, and nothing when it cannot be opened or read.
std::optional<std::string> read_machine_file(const std::filesystem::path& file, FileOwner owner,
                                             std::size_t max_bytes = kMachineFileCap);

// Whether the marker `file` is set: a regular file of the expected owner, or a folder of root,
// reached without following a link. Another user's marker sets nothing: markers change what this
// user's program does (recording, diagnostics, the capture road), so only root's, or this user's
// for a choice of their own, count.
bool machine_marker_set(const std::filesystem::path& file, FileOwner owner);

// A marker believed only from the uid `owner_uid` (the supervisor's, root outside test builds);
// a folder of that uid at the name counts as well.
bool machine_marker_set_by(const std::filesystem::path& file, unsigned owner_uid);

// Opens `file` for writing without following a link and without blocking, creating it with
// `mode` when missing. Refuses anything but a regular file with one link, owned by root or by
// this process's user (by root alone when the process runs as root). `append` opens in append
// mode; otherwise the file is emptied once it has passed the checks.
Result<UniqueFd> open_machine_file_for_writing(const std::filesystem::path& file, bool append,
                                               unsigned mode = 0644);
