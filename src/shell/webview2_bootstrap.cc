#include "shell/webview2_bootstrap.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <utility>

#include "platform/machine_files.h"
#include "platform/panic.h"
#include "platform/process_runner.h"
#include "platform/unicode_text.h"
#include "shell/devtools_guard.h"
#include "supervisor/client_station.h"

namespace shell {
namespace {

constexpr const char* kCaption = "Velmora Lite";
constexpr const char* kQuestion =
    "Le composant Chromium, nécessaire au fonctionnement de Velmora Lite, n'est pas installé sur "
    "cet ordinateur.\n\nVoulez-vous l'installer maintenant (paquet officiel Debian) ?\nUne fois "
    "l'installation terminée, relancez Velmora Lite.";
constexpr const char* kRefusal =
    "Installation annulée. Velmora Lite ne peut pas démarrer sans le composant Chromium.";
constexpr const char* kDownloadPage = "https://packages.debian.org/bookworm/chromium";

constexpr const char* kPackageDatabase = "/var/lib/dpkg/status";
constexpr const char* kBrowserPackage = "chromium";
constexpr std::size_t kPackageDatabaseCap = 64 * 1024 * 1024;

// The value of the field `name` in one paragraph of a status file; empty when absent.
std::string_view field(std::string_view paragraph, std::string_view name) {
  for (std::size_t at = 0; at < paragraph.size();) {
    std::size_t end = paragraph.find('\n', at);
    if (end == std::string_view::npos) end = paragraph.size();
    const std::string_view line = paragraph.substr(at, end - at);
    if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':') {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() &&
             (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
        value.remove_suffix(1);
      }
      return value;
    }
    at = end + 1;
  }
  return {};
}

bool has_display() {
  const char* d = std::getenv("DISPLAY");
  return d != nullptr && d[0] != '\0';
}

}  // namespace

std::optional<std::string> browser_executable() {
  // On a station the user's environment chooses no browser, like the web-view variables it
  // loses at start-up.
  if (const char* b = std::getenv("TLP_BROWSER");
      b != nullptr && b[0] != '\0' && !supervisor::is_client_station()) {
    return find_program(b);
  }
  return find_program(std::string(kBrowserBinary));
}

bool is_browser_image(std::string_view image_name) {
  // The binary does not change while the program runs: resolve its name once, not per process.
  static const std::string kOwnImage = [] {
    std::error_code ec;
    const auto browser = browser_executable();
    const auto real = browser ? std::filesystem::canonical(*browser, ec) : std::filesystem::path();
    return ec ? std::string() : ascii_lower(real.filename().string());
  }();
  const std::string name = ascii_lower(image_name);
  return name == "chromium" || (!kOwnImage.empty() && name == kOwnImage);
}

std::optional<std::string> parse_browser_version(std::string_view version_output) {
  static const std::regex kVersion(R"((^|\s)(\d+\.\d+\.\d+\.\d+)(\s|$))");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(version_output.begin(), version_output.end(), m, kVersion)) {
    return std::nullopt;
  }
  return m[2].str();
}

std::optional<std::string> installed_package_version(std::string_view status_text,
                                                     std::string_view package) {
  for (std::size_t at = 0; at < status_text.size();) {
    std::size_t end = status_text.find("\n\n", at);
    if (end == std::string_view::npos) end = status_text.size();
    const std::string_view paragraph = status_text.substr(at, end - at);
    at = end + 2;
    if (field(paragraph, "Package") != package) continue;
    // "install ok installed": the last word tells whether the files are in place.
    if (!field(paragraph, "Status").ends_with(" installed")) continue;
    std::string_view version = field(paragraph, "Version");
    if (const auto colon = version.find(':'); colon != std::string_view::npos) {
      version.remove_prefix(colon + 1);  // the epoch
    }
    version = version.substr(0, version.rfind('-'));  // the Debian revision
    return parse_browser_version(version);
  }
  return std::nullopt;
}

bool find_webview2_runtime() {
  const auto browser = browser_executable();
  if (!browser) return false;
  if (*browser == kBrowserBinary) {
    if (const auto status =
            read_machine_file(kPackageDatabase, FileOwner::Root, kPackageDatabaseCap)) {
      if (const auto version = installed_package_version(*status, kBrowserPackage)) {
        return *version != "0.0.0.0";
      }
    }
  }
  auto run = run_program({*browser, "--version"});
  if (!run || run->exit_code != 0) return false;
  const auto version = parse_browser_version(run->out);
  return version && *version != "0.0.0.0";
}

void offer_webview2_install() {
  const auto zenity = has_display() ? find_program("zenity") : std::nullopt;
  if (!zenity) {
    std::fprintf(stderr, "%s\n\n%s\n\n%s\n", kCaption, kQuestion, kDownloadPage);
    std::exit(1);
  }
  RunOptions no_limit;
  no_limit.time_limit = std::chrono::hours(24);
  auto answer = run_program({*zenity, "--question", "--title", kCaption, "--text", kQuestion,
                             "--icon-name=dialog-warning", "--ok-label=Oui", "--cancel-label=Non",
                             "--no-wrap"},
                            no_limit);
  if (answer && answer->exit_code == 0) {
    // Detached: the page stays open in the user's browser after this process has ended.
    (void)start_detached({"xdg-open", kDownloadPage});
  } else {
    (void)run_program({*zenity, "--info", "--title", kCaption, "--text", kRefusal, "--no-wrap"},
                      no_limit);
  }
  std::exit(1);
}

std::string compose_browser_arguments(bool client_station,
                                      const std::optional<gdm_spike::GdmSpikeConfig>& config) {
  std::string value(kFixedBrowserSwitches);
  if (!client_station) value += gdm_spike::gdm_spike_browser_args(config);
  return value;
}

std::vector<std::string> split_browser_arguments(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')) {
      if (in_argument) out.push_back(std::exchange(current, {}));
      in_argument = false;
      ++i;
      continue;
    }
    in_argument = true;
    if (c == '\\') {
      std::size_t n = 0;
      while (i < text.size() && text[i] == '\\') ++n, ++i;
      if (i < text.size() && text[i] == '"') {
        current.append(n / 2, '\\');
        if (n % 2 == 1) {
          current += '"';
          ++i;
        }
      } else {
        current.append(n, '\\');
      }
    } else if (c == '"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        current += '"';
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
    } else {
      current += c;
      ++i;
    }
  }
  if (in_argument) out.push_back(std::move(current));
  return out;
}

BrowserEnvironment prepare_browser_environment(bool client_station) {
  BrowserEnvironment env;
  std::optional<gdm_spike::GdmSpikeConfig> config;
  if (client_station) {
    env.removed = strip_webview_environment();
  } else {
    config = gdm_spike::read_gdm_spike_config();
  }
  env.browser_arguments = compose_browser_arguments(client_station, config);
  if (client_station) env.browser_arguments = filter_browser_arguments(env.browser_arguments);
  if (::setenv(kBrowserArgumentsVariable, env.browser_arguments.c_str(), 1) != 0) {
    panic("unable to set " + std::string(kBrowserArgumentsVariable));
  }
  return env;
}

}  // namespace shell
