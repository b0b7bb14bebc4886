#include "platform/os_release.h"

#include <fstream>
#include <sstream>

namespace {

std::string unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out.push_back(v[i]);
  }
  return out;
}

}  // namespace

std::optional<std::string> read_os_release(const std::filesystem::path& root) {
  for (const char* file : {"etc/os-release", "usr/lib/os-release"}) {
    std::ifstream in(root / file);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  return std::nullopt;
}

std::optional<std::string> os_release_value(std::string_view os_release, std::string_view key) {
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start <= os_release.size()) {
    std::size_t end = os_release.find('\n', start);
    if (end == std::string_view::npos) end = os_release.size();
    const std::string_view line = os_release.substr(start, end - start);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      found = unquote(line.substr(key.size() + 1));
    }
    start = end + 1;
  }
  if (found && found->empty()) return std::nullopt;
  return found;
}
