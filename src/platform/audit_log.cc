#include "platform/audit_log.h"

#include <unistd.h>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/machine_files.h"

std::string format_audit_line(std::uint64_t unix_seconds, std::string_view text) {
  return fmt::format("[{}] {}\n", unix_seconds, text);
}

bool append_audit_line(const std::filesystem::path& file, std::string_view text) {
  auto fd = open_machine_file_for_writing(file, /*append=*/true, 0640);
  if (!fd) return false;
  const std::string line = format_audit_line(now_ms() / 1000, text);
  return ::write(fd->get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
}
