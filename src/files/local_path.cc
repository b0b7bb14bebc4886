#include "files/local_path.h"

#include <fmt/format.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "files/mount_table.h"
#include "platform/safe_file.h"
#include "platform/unicode_text.h"

namespace files {

Result<std::string> resolve_local_path(std::string_view text, const NetworkProbe& is_network) {
  const std::string given(text);
  if (path_has_nul(given)) {
    return fail(fmt::format("Cannot access path '{}': {}", given, os_error_text(EINVAL)));
  }
  // Before any lookup: a network mount on the way is refused from the mount table alone, so
  // that a share that no longer answers holds nothing.
  std::string absolute = given;
  if (!absolute.starts_with('/')) {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (cwd) absolute = std::string(cwd.get()) + "/" + given;
  }
  if (passes_network_mount(absolute, read_mount_table())) {
    return fail("Network paths are not permitted: " + given);
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(given.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) {
    return fail(fmt::format("Cannot access path '{}': {}", given, os_error_text(errno)));
  }
  std::string canonical = resolved.get();
  if (is_network(canonical)) return fail("Network paths are not permitted: " + given);
  return canonical;
}

Result<std::string> resolve_local_path(std::string_view text) {
  return resolve_local_path(text, is_on_network_fs);
}

Result<std::string> expand_env_vars(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      out += text[i++];
      continue;
    }
    const std::size_t close = text.find('%', i + 1);
    if (close == std::string_view::npos) {
      out += text.substr(i);
      break;
    }
    if (close == i + 1) {
      out += "%%";
      i = close + 1;
      continue;
    }
    const std::string name(text.substr(i + 1, close - i - 1));
    const bool plain = name.find_first_of(std::string_view("=\0", 2)) == std::string::npos;
    const char* value = plain ? std::getenv(name.c_str()) : nullptr;
    if (value == nullptr || !is_valid_utf8(value)) {
      return fail(fmt::format("Variable d'environnement inconnue : %{}%", name));
    }
    out += value;
    i = close + 1;
  }
  return out;
}

}  // namespace files
