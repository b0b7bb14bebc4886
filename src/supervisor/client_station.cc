#include "supervisor/client_station.h"

#include <array>

#include "platform/data_dirs.h"
#include "platform/machine_files.h"

namespace client_station {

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

}  // namespace client_station
