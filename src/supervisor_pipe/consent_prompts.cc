#include "supervisor_pipe/consent_prompts.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>

#include "platform/unicode_text.h"

namespace supervisor_pipe {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<std::uint32_t> parse_pid(const std::string& name) {
  std::uint32_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc{} || end != name.data() + name.size()) return std::nullopt;
  return pid;
}

}  // namespace

bool is_consent_prompt(const fs::path& proc, std::uint32_t pid) {
  auto comm = read_first_line(proc / std::to_string(pid) / "comm");
  return comm && ascii_lower(*comm) == kPromptName;
}

std::optional<std::vector<std::uint32_t>> scan_consent_prompts(const fs::path& proc) {
  const auto own_session = read_first_line(proc / "self" / "sessionid");
  if (!own_session || own_session->empty()) return std::nullopt;
  std::vector<std::uint32_t> pids;
  std::error_code ec;
  fs::directory_iterator it(proc, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const auto pid = parse_pid(it->path().filename().string());
    if (!pid || !is_consent_prompt(proc, *pid)) continue;
    if (read_first_line(it->path() / "sessionid") != own_session) continue;
    pids.push_back(*pid);
  }
  if (ec) return std::nullopt;
  std::ranges::sort(pids);
  return pids;
}

std::vector<std::uint32_t> is_consent_running(const fs::path& proc) {
  return scan_consent_prompts(proc).value_or(std::vector<std::uint32_t>{});
}

}  // namespace supervisor_pipe
