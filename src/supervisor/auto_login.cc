#include "supervisor/auto_login.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "command/args.h"
#include "command/reply.h"
#include "platform/data_dirs.h"
#include "platform/machine_files.h"
#include "supervisor/session_lock_watcher.h"

namespace supervisor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBlanks = " \t\r\n";
// Display-manager settings are a few kilobytes; anything larger is not one.
constexpr std::streamsize kMaxSettings = 1024 * 1024;

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(kMaxSettings) + 1, '\0');
  in.read(text.data(), kMaxSettings + 1);
  if (in.bad() || in.gcount() > kMaxSettings) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// The regular files of `dir` in name order (byte order, as the managers sort them), those ending
// with `suffix` only when one is given.
std::vector<fs::path> files_in(const fs::path& dir, std::string_view suffix = {}) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!it->is_regular_file(ec) || !name.ends_with(suffix)) continue;
    out.push_back(it->path());
  }
  std::ranges::sort(out);
  return out;
}

// The value a manager that reads `files` in this order ends with: the last one given, in the
// first of `sections` that gives it within a file.
std::optional<std::string> merged_value(const std::vector<fs::path>& files,
                                        std::initializer_list<std::string_view> sections,
                                        std::string_view key) {
  std::optional<std::string> found;
  for (const auto& file : files) {
    const auto text = read_text(file);
    if (!text) continue;
    for (const auto section : sections) {
      if (auto v = ini_value(*text, section, key)) {
        found = std::move(v);
        break;
      }
    }
  }
  return found;
}

std::vector<fs::path> joined(std::vector<fs::path> a, const std::vector<fs::path>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool non_empty(const std::optional<std::string>& v) {
  return v && !v->empty();
}

bool truthy(const std::optional<std::string>& v) {
  if (!v) return false;
  std::string lower;
  for (char c : *v) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower == "true" || lower == "1";
}

}  // namespace

std::optional<std::string> ini_value(std::string_view text, std::string_view section,
                                     std::string_view key) {
  std::optional<std::string> found;
  bool in_section = false;
  std::istringstream lines{std::string(text)};
  for (std::string raw; std::getline(lines, raw);) {
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      in_section = line.back() == ']' && line.substr(1, line.size() - 2) == section;
      continue;
    }
    const auto eq = line.find('=');
    if (!in_section || eq == std::string_view::npos) continue;
    if (trim(line.substr(0, eq)) == key) found = std::string(trim(line.substr(eq + 1)));
  }
  return found;
}

bool auto_login_enabled(const fs::path& root) {
  const fs::path etc = root / "etc";
  const auto manager = read_text(etc / "X11" / "default-display-manager");
  if (!manager) return false;
  const std::string name = fs::path(std::string(trim(*manager))).filename().string();
  if (name == "gdm3" || name == "gdm") {
    // gdm reads one file and no folder.
    const std::vector<fs::path> files = {etc / name / (name == "gdm3" ? "daemon.conf" : "custom.conf")};
    return truthy(merged_value(files, {"daemon"}, "AutomaticLoginEnable")) &&
           non_empty(merged_value(files, {"daemon"}, "AutomaticLogin"));
  }
  if (name == "lightdm") {
    // The packages' folders, the administrator's, then the main file; [SeatDefaults] is the old
    // name of [Seat:*].
    std::vector<fs::path> files;
    for (const fs::path& dir : {root / "usr/share/lightdm/lightdm.conf.d",
                               root / "usr/local/share/lightdm/lightdm.conf.d",
                               etc / "xdg/lightdm/lightdm.conf.d", etc / "lightdm/lightdm.conf.d"}) {
      files = joined(std::move(files), files_in(dir, ".conf"));
    }
    files.push_back(etc / "lightdm" / "lightdm.conf");
    return non_empty(merged_value(files, {"Seat:*", "SeatDefaults"}, "autologin-user"));
  }
  if (name == "sddm") {
    // The system folder, the local folder (where the desktop's settings write), then the file
    // kept for compatibility.
    auto files = joined(files_in(root / "usr/lib/sddm/sddm.conf.d"), files_in(etc / "sddm.conf.d"));
    files.push_back(etc / "sddm.conf");
    return non_empty(merged_value(files, {"Autologin"}, "User"));
  }
  return false;
}

void query_auto_login(framework::Invocation inv) {
  command::reply(inv, auto_login_enabled("/"));
}

void set_signaling_released(framework::Invocation inv) {
  command::Args args(inv);
  auto released = args.required<bool>("released");
  if (!released) return;
  const fs::path marker = get_machine_data_dir() / kReleasedMarker;
  if (*released) {
    if (auto fd = open_machine_file_for_writing(marker, /*append=*/false); fd) {
      constexpr std::string_view kContent = "released";
      (void)!::write(fd->get(), kContent.data(), kContent.size());
    }
    supervisor::append_session_notify_log(
        "set_signaling_released(true) — ID machine libéré pour le host pré-login");
  } else {
    (void)::unlink(marker.c_str());
    supervisor::append_session_notify_log(
        "set_signaling_released(false) — l'app GUI reprend l'ID machine");
  }
  command::reply(inv, nullptr);
}

}  // namespace supervisor
