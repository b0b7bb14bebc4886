#include "supervisor/session_audit.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "command/args.h"
#include "command/reply.h"
#include "platform/data_dirs.h"
#include "platform/machine_files.h"
#include "platform/unicode_text.h"
#include "supervisor_pipe/frame.h"
#include "supervisor/hid_audit.h"
#include "supervisor_pipe/pipe_client.h"
#include "supervisor_pipe/supervisor_link.h"
#include "supervisor_pipe/supervisor_reply.h"

namespace supervisor {

namespace {

// The supervisor keeps the log short; this only bounds what one read may cost.
constexpr std::size_t kMaxLogBytes = 64 * 1024 * 1024;

Error log_read_error(int err) {
  return Error{err, fmt::format(fmt::runtime(kLogReadFailed), os_error_text(err))};
}

}  // namespace

std::string build_session_audit_record(const SessionAuditRecord& record) {
  std::string request = "SAQ1";
  supervisor_pipe::append_u8(request, record.kind);
  supervisor_pipe::append_text(request, record.viewer_id);
  supervisor_pipe::append_u8(request, record.attended ? 1 : 0);
  supervisor_pipe::append_text(request, record.email);
  supervisor_pipe::append_text(request, record.text);
  return request;
}

Result<void> send_session_audit(supervisor_pipe::PipeConnector& connector,
                                const SessionAuditRecord& record) {
  auto pipe =
      supervisor_pipe::open_supervisor_pipe(connector, supervisor_pipe::kSessionAuditPolicy);
  if (!pipe) return std::unexpected(pipe.error());
  auto reply = supervisor_pipe::exchange_status(**pipe, build_session_audit_record(record), "SAR1");
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 0) return fail(std::move(reply->text));
  return {};
}

void write_session_audit_event(const SessionAuditRecord& record, audit::AuditState& state,
                               supervisor_pipe::PipeConnector& connector) {
  if (record.kind == 1) {
    supervisor::flush_hid_audit(state, connector);
    state.close_viewer(record.viewer_id);
  }
  (void)send_session_audit(connector, record);
}

Result<std::vector<std::string>> read_session_log(const std::filesystem::path& folder,
                                                  std::optional<std::uint64_t> limit) {
  const std::uint64_t n = std::min(limit.value_or(kMaxLogLines), kMaxLogLines);
  const auto file = folder / kSessionsLogFile;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::vector<std::string>{};
    return std::unexpected(log_read_error(errno));
  }
  // Written by the supervisor; in a folder every user may add to, a link, a special file or
  // another user's file is not believed.
  auto text = read_machine_file(file, FileOwner::RootOrUser, kMaxLogBytes);
  if (!text) return std::unexpected(log_read_error(EACCES));
  if (!is_valid_utf8(*text)) return std::unexpected(log_read_error(EILSEQ));

  std::vector<std::string> lines;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const auto eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    if (eol != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
  }
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return lines;
}

void audit_session_event(framework::Invocation inv) {
  command::Args args(inv);
  auto event = args.required<std::uint8_t>("event");
  if (!event) return;
  auto viewer_id = args.required<std::string>("viewerId");
  if (!viewer_id) return;
  auto attended = args.required<bool>("attended");
  if (!attended) return;
  auto email = args.optional<std::string>("email");
  if (!email) return;
  auto reason = args.optional<std::string>("reason");
  if (!reason) return;
  auto* audit_state = args.state<audit::AuditState>("audit");
  if (audit_state == nullptr) return;
  if (*event == 0) audit_state->open_viewer(*viewer_id);
  SessionAuditRecord record{*event, std::move(*viewer_id), *attended,
                            std::move(*email).value_or(""), std::move(*reason).value_or("")};
  const auto* link = supervisor_pipe::supervisor_link(inv);
  if (link == nullptr) return;
  // One short exchange per event, which the page does not wait for (answered first); the events
  // keep their order on the command's strand. A process that ends first only loses that record.
  command::reply(inv, nullptr);
  write_session_audit_event(record, *audit_state, *link->connector);
}

void audit_uac_action(framework::Invocation inv) {
  command::Args args(inv);
  auto viewer_id = args.required<std::string>("viewerId");
  if (!viewer_id) return;
  auto action = args.required<std::string>("action");
  if (!action) return;
  const auto* link = supervisor_pipe::supervisor_link(inv);
  if (link == nullptr) return;
  command::reply(inv, send_session_audit(*link->connector,
                                         {2, std::move(*viewer_id), true, "", std::move(*action)}));
}

void read_session_audit_log(framework::Invocation inv) {
  command::Args args(inv);
  auto limit = args.optional<std::uint64_t>("limit");
  if (!limit) return;
  command::reply(inv, read_session_log(get_machine_data_dir(), *limit));
}

}  // namespace supervisor
