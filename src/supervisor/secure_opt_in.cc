#include "supervisor/secure_opt_in.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "command/args.h"
#include "command/reply.h"
#include "platform/audit_log.h"
#include "platform/data_dirs.h"
#include "platform/result.h"
#include "platform/panic.h"
#include "platform/utf8.h"

namespace supervisor {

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
  const int err = errno;
  if (err == ENOENT) return Absent{};
  return RemoveError{os_error_text(err), err};
}

MarkerState read_opt_in_marker(const std::filesystem::path& folder, OptInKind kind) {
  struct stat st {};
  if (::lstat((folder / marker_file_name(kind)).c_str(), &st) != 0) return {};
  return {true, S_ISREG(st.st_mode) && st.st_uid == 0};
}

ElevatedLauncher pkexec_launcher() {
  std::string pkexec(kPkexec);
#ifdef TLP_TEST_BUILD
  // Test builds only: a script stands in for the authorisation prompt.
  if (const char* test = std::getenv("TLP_TEST_PKEXEC"); test != nullptr && *test != '\0') {
    pkexec = test;
  }
#endif
  return [pkexec](const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    std::vector<std::string> full = {pkexec};
    full.insert(full.end(), argv.begin(), argv.end());
    return run_program_waiting(full, limit);
  };
}

Result<void> relaunch_elevated_opt_in_disable(OptInKind kind, const ElevatedLauncher& launch) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("failed: {}", os_error_text(ec.value())));
  auto end = launch({exe.string(), "--tlp-secure-opt-in", "disable", std::string(kind_name(kind))},
                    kElevatedWait);
  if (!end) return fail(fmt::format("failed: {}", end.error().text));
  switch (end->kind) {
    case ProgramEnd::Kind::StillRunning:
      return fail("failed: délai dépassé");
    case ProgramEnd::Kind::Signalled:
      return fail("failed: code de sortie illisible");
    case ProgramEnd::Kind::Exited:
      break;
  }
  // pkexec's own code for an authorisation dialog the user dismissed.
  if (end->exit_code == 126) return fail("cancelled");
  if (end->exit_code != 0) return fail(fmt::format("failed: code {}", end->exit_code));
  return {};
}

Result<void> finish_opt_in_disable(OptInKind kind, const RemoveOutcome& removal,
                                   const ElevatedLauncher& launch) {
  if (std::holds_alternative<Removed>(removal)) {
    append_opt_in_audit_line(format_opt_in_audit(kind, "ok", "app"));
    return {};
  }
  if (std::holds_alternative<Absent>(removal)) {
    append_opt_in_audit_line(format_opt_in_audit(kind, "noop", "app"));
    return {};
  }
  const auto& error = std::get<RemoveError>(removal);
  // EPERM: the sticky machine data folder refuses to remove another user's file.
  if (error.err == EACCES || error.err == EPERM) {
    auto relaunched = relaunch_elevated_opt_in_disable(kind, launch);
    if (relaunched) return {};
    append_opt_in_audit_line(format_opt_in_audit(kind, "refus=" + relaunched.error().text, "app"));
    return relaunched;
  }
  append_opt_in_audit_line(format_opt_in_audit(kind, "refus=" + error.text, "app"));
  return fail(fmt::format("failed: {}", error.text));
}

void secure_opt_in_state(framework::Invocation inv) {
  const auto folder = get_machine_data_dir();
  jsonio::Json reply = jsonio::Json::object();
  for (auto [key, kind] : {std::pair{"secureCapture", OptInKind::SecureCapture},
                           std::pair{"approveUac", OptInKind::ApproveUac}}) {
    const MarkerState state = read_opt_in_marker(folder, kind);
    reply[key] = {{"enabled", state.enabled}, {"trusted", state.trusted}};
  }
  command::reply_json(inv, std::move(reply));
}

void secure_opt_in_disable(framework::Invocation inv) {
  command::Args args(inv);
  auto name = args.required<std::string>("kind");
  if (!name) return;
  const auto kind = parse_opt_in_kind(*name);
  if (!kind) return command::reply_error(inv, "unknown_kind");
  // The relaunch waits up to 30 s plus the user's time at the prompt (a blocking command).
  Result<void> result = fail("failed: la tâche de désactivation s'est terminée anormalement");
  (void)catch_panic([&] {
    result = finish_opt_in_disable(*kind, remove_opt_in_marker(get_machine_data_dir(), *kind),
                                   pkexec_launcher());
  });
  command::reply(inv, result);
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

}  // namespace supervisor
