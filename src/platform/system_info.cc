#include "platform/system_info.h"

#include "platform/mount_info.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::uint64_t to_u64(std::string_view s) {
  std::uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  while (true) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const auto end = std::min(line.find_first_of(" \t"), line.size());
    out.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return out;
}

template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const auto end = std::min(text.find('\n'), text.size());
    visit(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

// udev writes unsafe characters of a label's link name as "\xNN".
std::string unescape_hex(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned value = 0;
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' &&
        std::from_chars(s.data() + i + 2, s.data() + i + 4, value, 16).ptr == s.data() + i + 4) {
      out += static_cast<char>(value);
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The device each label names, by the device's canonical path.
std::map<fs::path, std::string> labels_by_device(const fs::path& dev) {
  std::map<fs::path, std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dev / "disk" / "by-label", ec)) {
    auto target = fs::weakly_canonical(entry.path(), ec);
    if (!ec) out.emplace(target, unescape_hex(entry.path().filename().string()));
  }
  return out;
}

const std::vector<std::string_view> kCpuChips = {"coretemp", "k10temp", "zenpower",
                                                 "cpu_thermal", "x86_pkg_temp"};

bool is_cpu_sensor(std::string_view chip) {
  return std::ranges::find(kCpuChips, chip) != kCpuChips.end() ||
         chip.find("cpu") != std::string_view::npos;
}

std::string sensor_label(const std::string& chip, const std::string& own_label) {
  std::string label = is_cpu_sensor(chip) && !chip.starts_with("cpu") ? "cpu " + chip : chip;
  if (!own_label.empty()) label += " " + own_label;
  return label;
}

std::optional<float> millidegrees(const fs::path& file) {
  const std::string text = trimmed(read_text(file));
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return static_cast<float>(value) / 1000.0f;
}

// Entries of a folder whose names begin with `prefix`, in natural order (hwmon2 before hwmon10).
std::vector<fs::path> numbered_entries(const fs::path& dir, std::string_view prefix) {
  std::vector<std::pair<std::uint64_t, fs::path>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    found.emplace_back(to_u64(std::string_view(name).substr(prefix.size())), entry.path());
  }
  std::ranges::sort(found);
  std::vector<fs::path> out;
  for (auto& [n, p] : found) out.push_back(std::move(p));
  return out;
}

}  // namespace

MachineCpuTimes read_machine_cpu_times(const SystemRoots& roots) {
  MachineCpuTimes t;
  for_each_line(read_text(roots.proc / "stat"), [&](std::string_view line) {
    if (!line.starts_with("cpu")) return;
    const auto w = words(line);
    if (w.empty()) return;
    if (w[0] != "cpu") {
      ++t.logical_processors;
      return;
    }
    // Guest time is already counted in user time, so the sum stops at steal.
    for (std::size_t i = 1; i < std::min<std::size_t>(w.size(), 9); ++i) {
      const auto v = to_u64(w[i]);
      t.total_ticks += v;
      if (i == 4 || i == 5) t.idle_ticks += v;
    }
  });
  return t;
}

float cpu_usage_percent(const MachineCpuTimes& before, const MachineCpuTimes& after) {
  if (after.total_ticks <= before.total_ticks) return 0;
  const auto total = static_cast<double>(after.total_ticks - before.total_ticks);
  const double idle =
      after.idle_ticks >= before.idle_ticks ? double(after.idle_ticks - before.idle_ticks) : 0;
  return static_cast<float>(std::clamp(100.0 * (total - idle) / total, 0.0, 100.0));
}

MemoryInfo read_memory(const SystemRoots& roots) {
  MemoryInfo m;
  for_each_line(read_text(roots.proc / "meminfo"), [&](std::string_view line) {
    const auto w = words(line);
    if (w.size() < 2) return;
    const std::uint64_t bytes = to_u64(w[1]) * 1024;
    if (w[0] == "MemTotal:") m.total_bytes = bytes;
    if (w[0] == "MemAvailable:") m.available_bytes = bytes;
    if (w[0] == "SwapTotal:") m.swap_total_bytes = bytes;
    if (w[0] == "SwapFree:") m.swap_free_bytes = bytes;
  });
  return m;
}

std::vector<VolumeInfo> read_volumes(const SystemRoots& roots) {
  std::vector<VolumeInfo> out;
  const auto labels = labels_by_device(roots.dev);
  for (const auto& m : parse_mountinfo(read_text(roots.proc / "self" / "mountinfo"))) {
    if (m.device.starts_with("0:") || !m.source.starts_with("/dev/")) continue;
    VolumeInfo v;
    v.mount = m.mount_point;
    v.device = m.source;
    std::error_code ec;
    const auto canonical = fs::weakly_canonical(roots.dev / fs::path(m.source).lexically_relative("/dev"), ec);
    if (auto it = labels.find(canonical); !ec && it != labels.end()) v.label = it->second;
    struct statvfs st{};
    if (::statvfs(v.mount.c_str(), &st) == 0) {
      v.total_bytes = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
      v.available_bytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    }
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<NetworkInterface> read_network_interfaces(const SystemRoots& roots) {
  std::vector<NetworkInterface> out;
  // "  eth0: rx_bytes rx_packets ... (8 receive fields) tx_bytes ..."
  for_each_line(read_text(roots.proc / "net" / "dev"), [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const auto name = words(line.substr(0, colon));
    const auto w = words(line.substr(colon + 1));
    if (name.size() != 1 || w.size() < 9 || name[0] == "lo") return;
    out.push_back({std::string(name[0]), {to_u64(w[0]), to_u64(w[8])}});
  });
  return out;
}

std::vector<TemperatureSensor> read_temperatures(const SystemRoots& roots) {
  std::vector<TemperatureSensor> out;
  for (const auto& hwmon : numbered_entries(roots.sys / "class" / "hwmon", "hwmon")) {
    const std::string chip = trimmed(read_text(hwmon / "name"));
    for (const auto& input : numbered_entries(hwmon, "temp")) {
      const std::string file = input.filename().string();
      if (!file.ends_with("_input")) continue;
      const auto value = millidegrees(input);
      if (!value) continue;
      const std::string stem = file.substr(0, file.size() - 6);
      out.push_back({sensor_label(chip, trimmed(read_text(hwmon / (stem + "_label")))), *value});
    }
  }
  for (const auto& zone : numbered_entries(roots.sys / "class" / "thermal", "thermal_zone")) {
    const auto value = millidegrees(zone / "temp");
    if (!value) continue;
    out.push_back({sensor_label(trimmed(read_text(zone / "type")), ""), *value});
  }
  return out;
}
