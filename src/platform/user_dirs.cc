#include "platform/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

struct DirNames {
  std::string_view key;
  std::string_view fallback;
};

DirNames names_of(UserDir dir) {
  switch (dir) {
    case UserDir::Download:
      return {"XDG_DOWNLOAD_DIR", "Downloads"};
    case UserDir::Desktop:
      return {"XDG_DESKTOP_DIR", "Desktop"};
    case UserDir::Documents:
      return {"XDG_DOCUMENTS_DIR", "Documents"};
    case UserDir::Pictures:
      return {"XDG_PICTURES_DIR", "Pictures"};
    case UserDir::Videos:
      return {"XDG_VIDEOS_DIR", "Videos"};
  }
  return {"", ""};
}

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// A double-quoted value with \" \\ \$ and \` escapes, as xdg-user-dirs writes them.
std::optional<std::string> unquote(std::string_view v) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::nullopt;
  v = v.substr(1, v.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      out += v[++i];
    } else if (v[i] == '"') {
      return std::nullopt;
    } else {
      out += v[i];
    }
  }
  return out;
}

}  // namespace

std::string home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return found->pw_dir;
  }
  return "/";
}

std::optional<std::string> parse_user_dir(std::string_view dirs_text, UserDir dir,
                                          std::string_view home) {
  const std::string_view key = names_of(dir).key;
  std::optional<std::string> found;
  std::istringstream lines{std::string(dirs_text)};
  for (std::string line; std::getline(lines, line);) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) {
      l.remove_suffix(1);
    }
    if (!l.starts_with(key) || l.size() <= key.size() || l[key.size()] != '=') continue;
    const auto value = unquote(l.substr(key.size() + 1));
    if (!value) continue;
    if (value->starts_with("$HOME/") || *value == "$HOME") {
      const std::string rest = value->substr(5);
      found = rest.empty() || rest == "/" ? std::string(home) : join(home, rest.substr(1));
    } else if (value->starts_with("/")) {
      found = *value;
    }
  }
  return found;
}

std::string user_dir(UserDir dir) {
  const std::string home = home_dir();
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    config = xdg;
  } else {
    config = join(home, ".config");
  }
  std::ifstream in(join(config, "user-dirs.dirs"));
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    if (auto found = parse_user_dir(text.str(), dir, home)) return *found;
  }
  return join(home, names_of(dir).fallback);
}
