#include "shell/machine_id.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "platform/data_dirs.h"
#include "platform/machine_files.h"
#include "platform/unicode_text.h"
#include "platform/utf8.h"

namespace fs = std::filesystem;

namespace shell {
namespace {

// Neither file is ever larger than this; anything longer is not what we look for.
constexpr std::size_t kMaxFileBytes = 4096;

std::optional<std::string> read_small_file(const fs::path& path) {
  return read_machine_file(path, FileOwner::RootOrUser, kMaxFileBytes);
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && is_valid_utf8(v) ? std::string(v) : std::string();
}

bool usable_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  return fs::is_directory(dir, ec) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

void write_cache(const fs::path& dir, const std::string& id) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return;
  auto fd = open_machine_file_for_writing(dir / kMachineIdFileName, /*append=*/false);
  if (!fd) return;
  // A short write leaves an invalid cache, which the next call derives and writes again.
  (void)!::write(fd->get(), id.data(), id.size());
}

}  // namespace

MachineIdSources MachineIdSources::of_this_machine() {
  MachineIdSources s;
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) == 0 && is_valid_utf8(host.data())) {
    s.host_name = host.data();
  }
  s.user_name = env_or_empty("USER");
  s.now_ns = [] {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
  };
  return s;
}

std::string machine_id_source(const MachineIdSources& sources) {
  if (auto content = read_small_file(sources.os_machine_id)) {
    const std::string id = trim_unicode_whitespace(to_valid_utf8(*content));
    if (!id.empty()) return "guid:" + id;
  }
  if (!sources.host_name.empty() || !sources.user_name.empty()) {
    return fmt::format("hostuser:{}:{}", sources.host_name, sources.user_name);
  }
  return fmt::format("rand:{}", sources.now_ns ? sources.now_ns() : 0);
}

std::string machine_id_from_source(std::string_view source) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : source) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:09}", hash % 1'000'000'000ULL);
}

std::optional<std::string> parse_machine_id_cache(std::string_view content) {
  if (!is_valid_utf8(content)) return std::nullopt;
  const std::u32string decoded = decode_utf8_lossy(content);
  const std::u32string_view id = trim_unicode_whitespace(decoded);
  if (id.size() != 9) return std::nullopt;
  std::string out;
  for (const char32_t c : id) {
    if (c < U'0' || c > U'9') return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::optional<fs::path> machine_id_dir() {
  if (fs::path dir = get_machine_data_dir(); usable_dir(dir)) return dir;
  if (fs::path dir = get_user_data_dir(); usable_dir(dir)) return dir;
  if (auto dir = private_temp_dir()) return *dir;
  return std::nullopt;
}

std::string compute_machine_id(const MachineIdSources& sources,
                               const std::optional<fs::path>& cache_dir) {
  if (cache_dir) {
    if (auto content = read_small_file(*cache_dir / kMachineIdFileName)) {
      if (auto id = parse_machine_id_cache(*content)) return *id;
    }
  }
  std::string id = machine_id_from_source(machine_id_source(sources));
  if (cache_dir) write_cache(*cache_dir, id);
  return id;
}

std::string compute_machine_id() {
  return compute_machine_id(MachineIdSources::of_this_machine(), machine_id_dir());
}

}  // namespace shell
