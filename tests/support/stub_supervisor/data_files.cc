#include "stub_supervisor/data_files.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "platform/data_dirs.h"

namespace stub {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::optional<std::string> first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<float> millidegrees(const fs::path& file) {
  auto line = first_line(file);
  if (!line) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(line->c_str(), &end, 10);
  if (end == line->c_str()) return std::nullopt;
  return static_cast<float>(value) / 1000.0f;
}

std::vector<fs::path> sorted_entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
  std::ranges::sort(out);
  return out;
}

std::uint64_t unix_seconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

Result<void> write_machine_file(const std::string& name, const json& content) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return fail("not a plain file name: " + name);
  }
  const auto folder = get_machine_data_dir();
  const auto path = folder / name;
  std::error_code ec;
  if (content.is_null()) {
    fs::remove(path, ec);
    return {};
  }
  fs::create_directories(folder, ec);
  // Written aside and renamed, so a reader never sees half a file.
  const auto tmp = folder / ("." + name + ".stub-tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << content.get<std::string>();
    if (!out) return fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, path, ec);
  if (ec) return fail("cannot rename to " + path.string() + ": " + ec.message());
  return {};
}

void append_session_log_line(std::uint8_t kind, const std::string& viewer_id, bool attended,
                             const std::string& email, const std::string& reason) {
  static std::mutex mu;
  static std::map<std::string, std::uint64_t> opened;
  if (kind > 1) return;
  std::lock_guard lock(mu);
  const std::uint64_t now = unix_seconds();
  std::string line = "[" + std::to_string(now) + "] ";
  const std::string fields =
      " viewer=" + viewer_id + " attended=" + (attended ? "true" : "false") + " email=" + email;
  if (kind == 0) {
    opened[viewer_id] = now;
    line += "session-open" + fields;
  } else {
    const auto it = opened.find(viewer_id);
    const std::string dur = it == opened.end() ? "?" : std::to_string(now - it->second);
    if (it != opened.end()) opened.erase(it);
    line += "session-close" + fields + " dur=" + dur + "s reason=" + reason;
  }
  std::error_code ec;
  fs::create_directories(get_machine_data_dir(), ec);
  std::ofstream out(get_machine_data_dir() / "sessions.log", std::ios::binary | std::ios::app);
  out << line << '\n';
}

std::optional<float> read_sysfs_cpu_temperature(const fs::path& sysfs) {
  for (const auto& hwmon : sorted_entries(sysfs / "class" / "hwmon")) {
    const auto name = first_line(hwmon / "name");
    if (name != "coretemp" && name != "k10temp" && name != "zenpower") continue;
    for (const auto& file : sorted_entries(hwmon)) {
      const std::string f = file.filename().string();
      if (!f.starts_with("temp") || !f.ends_with("_input")) continue;
      if (auto t = millidegrees(file)) return t;
    }
  }
  for (const auto& zone : sorted_entries(sysfs / "class" / "thermal")) {
    const auto type = first_line(zone / "type");
    if (!type || (*type != "x86_pkg_temp" && type->find("cpu") == std::string::npos)) continue;
    if (auto t = millidegrees(zone / "temp")) return t;
  }
  return std::nullopt;
}

fs::path sysfs_root() {
  const char* root = std::getenv("TLP_STUB_SYSFS_ROOT");
  return root != nullptr && *root != '\0' ? fs::path(root) : fs::path("/sys");
}

}  // namespace stub
