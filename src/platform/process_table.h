// Processes of the system, read from /proc (the root is a parameter so tests use a fixture).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct ProcessEntry {
  std::string image_name;  // the executable's file name without folder
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  bool operator==(const ProcessEntry&) const = default;
};

inline const std::filesystem::path kProcRoot = "/proc";

// Every process in ascending pid order; empty when /proc cannot be read.
std::vector<ProcessEntry> snapshot_processes(const std::filesystem::path& proc = kProcRoot);

// Whether `pid` is `root` or descends from it in `snapshot`.
bool in_process_tree(std::uint32_t pid, std::uint32_t root,
                     const std::vector<ProcessEntry>& snapshot);

// The parent of `pid`, or nothing when the process is gone.
std::optional<std::uint32_t> read_process_parent(std::uint32_t pid,
                                                 const std::filesystem::path& proc = kProcRoot);

// When `pid` started, in clock ticks after boot (field 22 of its stat record); nothing when it is
// gone or the record is short.
std::optional<std::uint64_t> read_process_start_ticks(
    std::uint32_t pid, const std::filesystem::path& proc = kProcRoot);

// Whether `pid` sleeps in the kernel waiting for a child of its own to end ("do_wait" in
// /proc/<pid>/wchan: a shell running a command in the foreground, xinit, a session wrapper);
// nothing when the kernel does not say ("0": the process runs, is another user's or refuses
// being looked at; or the record cannot be read).
std::optional<bool> read_process_waits_for_child(std::uint32_t pid,
                                                 const std::filesystem::path& proc = kProcRoot);

// The system service whose control group holds `pid`, without its ".service" ("lightdm" for
// "0::/system.slice/lightdm.service" of the unified hierarchy); nothing for a process of a
// session, of a user's own service manager or of init, or when the record cannot be read.
std::optional<std::string> read_process_system_service(
    std::uint32_t pid, const std::filesystem::path& proc = kProcRoot);

// The session of `pid` while the process runs; nothing once it has ended (a zombie) or is gone.
std::optional<std::uint32_t> read_process_session(std::uint32_t pid,
                                                  const std::filesystem::path& proc = kProcRoot);
// The running processes of session `sid` (zombies left out), in ascending pid order.
std::vector<std::uint32_t> session_processes(std::uint32_t sid,
                                             const std::filesystem::path& proc = kProcRoot);

// The arguments of `pid` joined by single blanks, or nothing when the process is gone, has no
// command line (a kernel thread or a zombie) or the record passes 1 MiB.
std::optional<std::string> read_process_command_line(std::uint32_t pid,
                                                     const std::filesystem::path& proc = kProcRoot);

// The target of /proc/<pid>/exe, or nothing when it cannot be read.
std::optional<std::filesystem::path> read_process_executable(
    std::uint32_t pid, const std::filesystem::path& proc = kProcRoot);

// The file name of the executable of `pid` (without " (deleted)" after a replaced binary), or
// nothing when it cannot be read.
std::optional<std::string> read_process_image_name(std::uint32_t pid,
                                                   const std::filesystem::path& proc = kProcRoot);

// What a process costs: processor time and memory in use.
struct ProcessLoad {
  std::uint64_t cpu_ticks = 0;       // user + system time, in clock ticks (USER_HZ)
  std::uint64_t resident_bytes = 0;  // resident set (statm), in bytes
  bool operator==(const ProcessLoad&) const = default;
};

// The load of `pid`, or nothing when it has ended or cannot be read.
std::optional<ProcessLoad> read_process_load(std::uint32_t pid,
                                             const std::filesystem::path& proc = kProcRoot);

// One process of a load sample, under the name the process list shows: the executable's file
// name; else, when the executable cannot be read (another user's process), the file name of
// argv[0] if it starts with the 15-byte `comm`; else `comm`.
struct ProcessLoadEntry {
  std::uint32_t pid = 0;
  std::string name;
  ProcessLoad load;
  bool operator==(const ProcessLoadEntry&) const = default;
};

// Every process readable now, in ascending pid order; a process gone during the listing is left
// out.
std::vector<ProcessLoadEntry> sample_process_loads(const std::filesystem::path& proc = kProcRoot);
