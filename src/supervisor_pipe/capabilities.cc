#include "supervisor_pipe/capabilities.h"

#include <optional>

#include "config/identity.h"
#include "platform/machine_files.h"
#include "platform/utf8.h"

namespace supervisor_pipe {

namespace {

// Only a regular file of root counts: the supervisor writes these, and no other user may make the
// host believe in a capability.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto text = read_machine_file(path, FileOwner::Root);
  if (!text || to_valid_utf8(*text) != *text) return std::nullopt;
  return text;
}

bool file_has_line(const std::filesystem::path& path, std::string_view line) {
  auto text = read_utf8_file(path);
  return text && caps_file_has_line(*text, line);
}

}  // namespace

std::string supervisor_caps_line() {
  return "jit-proof=1 reboot-jit=1 version=" + std::string(config::kVersion);
}

std::string uac_caps_line() {
  return "uac-jit=1 version=" + std::string(config::kVersion);
}

bool caps_file_has_line(std::string_view text, std::string_view line) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    const std::u32string piece =
        decode_utf8_lossy(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (encode_utf8(trim_unicode_white_space(piece)) == line) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

bool supervisor_supports_jit_proof(const std::filesystem::path& folder) {
  return file_has_line(folder / kSupervisorCapsFile, supervisor_caps_line());
}

bool uac_supports_jit(const std::filesystem::path& folder) {
  return file_has_line(folder / kUacCapsFile, uac_caps_line());
}

}  // namespace supervisor_pipe
