#include "admin/terminal_log.h"

#include <fmt/format.h>

#include "platform/audit_log.h"
#include "platform/data_dirs.h"
#include "platform/utf8.h"

namespace admin {

std::filesystem::path terminal_log_path() {
  return get_machine_data_dir() / "terminal.log";
}

std::string sanitize_log_field(std::string_view value) {
  constexpr std::size_t kMaxChars = 64;
  std::u32string text = decode_utf8_lossy(value);
  if (text.size() > kMaxChars) text.resize(kMaxChars);
  for (char32_t& c : text) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U'_';
  }
  return encode_utf8(text);
}

std::string format_startup_log_line(std::string_view name, std::string_view startup,
                                    std::optional<std::string_view> previous,
                                    std::string_view outcome, std::string_view viewer_id) {
  return fmt::format("procmgr: svc name={} startup={} previous={} {} viewer={}",
                     sanitize_log_field(name), sanitize_log_field(startup),
                     previous ? sanitize_log_field(*previous) : std::string("?"), outcome,
                     sanitize_log_field(viewer_id));
}

void append_terminal_log_line(std::string_view line) {
  (void)append_audit_line(terminal_log_path(), line);
}

}  // namespace admin
