#include "supervisor/client_station.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "platform/data_dirs.h"
#include "platform/machine_files.h"
#include "platform/strict_json.h"
#include "platform/safe_file.h"
#include "platform/unique_fd.h"
#include "supervisor_pipe/socket_pipe.h"

namespace supervisor {

std::atomic<bool> g_client_station{false};

bool has_enrolment_file(const std::filesystem::path& folder) {
  constexpr std::array<const char*, 4> kNames = {"client-station.json", "client-station-secret",
                                                 "client-station-code",
                                                 "client-station-code-error"};
  for (const char* name : kNames) {
    if (machine_file_present(folder / name, FileOwner::Root)) return true;
  }
  return false;
}

bool is_client_station() {
  if (g_client_station.load()) return true;
  if (!has_enrolment_file(get_machine_data_dir())) return false;
  g_client_station.store(true);
  return true;
}

void raise_and_lock(const framework::AppHandle& app) {
  g_client_station.exchange(true);
  if (const auto* guard = app.state<DevtoolsGuard>(); guard != nullptr && guard->apply != nullptr) {
    guard->apply(app);
  }
}

unsigned supervisor_uid() {
  return supervisor_pipe::socket_pipe_options_from_environment().server_uid;
}

std::optional<std::string> read_supervisor_file(const std::filesystem::path& file) {
  // O_NONBLOCK: a FIFO opens at once (and is then refused) instead of waiting for a writer.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != supervisor_uid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::nullopt;
  }
  auto content = read_to_end(fd.get());
  if (!content) return std::nullopt;
  return std::move(*content);
}

std::optional<Identity> parse_client_station_identity(std::string_view text) {
  // nlohmann skips a byte-order mark in silence; the identity never begins with one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& o = *parsed;
  Identity id;
  const std::pair<const char*, std::string*> texts[] = {
      {"machineId", &id.machine_id},     {"clientId", &id.client_id},
      {"apiUrl", &id.api_url},           {"signalingUrl", &id.signaling_url},
      {"machineToken", &id.machine_token}};
  for (const auto& [key, out] : texts) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    *out = it->get<std::string>();
  }
  const auto enrolled = o.find("enrolledAt");
  if (enrolled == o.end() || !enrolled->is_number_unsigned()) return std::nullopt;
  id.enrolled_at = enrolled->get<std::uint64_t>();
  if (const auto revoked = o.find("revoked"); revoked != o.end()) {
    if (!revoked->is_boolean()) return std::nullopt;
    id.revoked = revoked->get<bool>();
  }
  return id;
}

std::optional<Identity> read_client_station_identity(const std::filesystem::path& folder) {
  const auto text = read_supervisor_file(folder / "client-station.json");
  if (!text) return std::nullopt;
  return parse_client_station_identity(*text);
}

}  // namespace supervisor
