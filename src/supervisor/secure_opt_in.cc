#include "supervisor/secure_opt_in.h"

#include <fmt/format.h>
#include <unistd.h>

#include "platform/audit_log.h"
#include "platform/data_dirs.h"
#include "platform/result.h"
#include "platform/utf8.h"

namespace secure_opt_in {

std::optional<OptInKind> parse_opt_in_kind(std::string_view text) {
  if (text == "approve-uac") return OptInKind::ApproveUac;
  if (text == "secure-capture") return OptInKind::SecureCapture;
  return std::nullopt;
}

std::string_view kind_name(OptInKind kind) {
  return kind == OptInKind::ApproveUac ? "approve-uac" : "secure-capture";
}

std::string_view marker_file_name(OptInKind kind) {
  return kind == OptInKind::ApproveUac ? "approve-uac.enable" : "secure-capture.enable";
}

bool is_process_elevated() {
  return ::geteuid() == 0;
}

RemoveOutcome remove_opt_in_marker(const std::filesystem::path& folder, OptInKind kind) {
  const auto path = folder / marker_file_name(kind);
  // unlink, not remove: a marker that is a folder is a failure, never a recursive deletion.
  if (::unlink(path.c_str()) == 0) return Removed{};
  if (errno == ENOENT) return Absent{};
  return RemoveError{os_error_text(errno)};
}

std::string sanitize_audit_field(std::string_view text) {
  std::u32string chars = decode_utf8_lossy(text);
  if (chars.size() > 200) chars.resize(200);
  for (char32_t& c : chars) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) c = U'_';
  }
  return encode_utf8(chars);
}

std::string format_opt_in_audit(OptInKind kind, std::string_view outcome, std::string_view via) {
  return fmt::format("secure-opt-in: kind={} action={} {} via={}", kind_name(kind),
                     sanitize_audit_field("disable"), sanitize_audit_field(outcome),
                     sanitize_audit_field(via));
}

void append_opt_in_audit_line(std::string_view line) {
  (void)append_audit_line(get_machine_data_dir() / "terminal.log", line);
}

}  // namespace secure_opt_in
