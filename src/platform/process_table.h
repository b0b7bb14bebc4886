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
