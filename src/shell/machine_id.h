// The machine identifier: nine decimal digits that name this machine to the servers. Read from a
// small cache file when it holds a valid value; otherwise derived from the system's machine id
// (/etc/machine-id), else from the host and user names, else from the clock, hashed down to nine
// digits and written back to the cache.
//
// Thread: the main thread (start-up, then get_machine_info). No lock, no child process, no log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Where the identifier comes from when the cache holds none.
struct MachineIdSources {
  std::filesystem::path os_machine_id = "/etc/machine-id";
  std::string host_name;  // empty when unknown
  std::string user_name;  // empty when unknown
  std::function<std::uint64_t()> now_ns;  // nanoseconds since 1970, 0 before

  // The running machine's: /etc/machine-id, gethostname, $USER and the system clock.
  static MachineIdSources of_this_machine();
};

// "guid:<machine id>", else "hostuser:<host>:<user>" when either name is known, else
// "rand:<nanoseconds>".
std::string machine_id_source(const MachineIdSources& sources);

// FNV-1a (64 bits) of the source's bytes, modulo 10^9, as nine digits with leading zeros.
std::string machine_id_from_source(std::string_view source);

// The identifier held by a cache file's content: nine ASCII digits once white space is trimmed
// from both ends; nothing for any other content.
std::optional<std::string> parse_machine_id_cache(std::string_view content);

// The cache folder: the machine data folder, else the per-user data folder, else the private
// temporary folder; the first one that exists or can be made and that this process may write.
// Nothing when none can be used (the identifier then goes uncached).
std::optional<std::filesystem::path> machine_id_dir();
inline constexpr const char* kMachineIdFileName = "machine_id";

// The identifier, from the cache file in `cache_dir` when it holds one, else from `sources`
// (then written to the cache; a failed write is ignored). Never fails.
std::string compute_machine_id(const MachineIdSources& sources,
                               const std::optional<std::filesystem::path>& cache_dir);
// The same with this machine's sources and cache folder.
std::string compute_machine_id();

}  // namespace shell
