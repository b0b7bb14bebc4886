#include "supervisor/install_app.h"

#include <fmt/format.h>

#include <system_error>

#include "command/args.h"
#include "command/reply.h"
#include "platform/audit_log.h"
#include "platform/data_dirs.h"
#include "command/jit_grant.h"
#include "supervisor_pipe/frame.h"
#include "supervisor_pipe/pipe_client.h"
#include "supervisor_pipe/request_trailer.h"
#include "supervisor_pipe/script_request.h"
#include "supervisor_pipe/supervisor_link.h"
#include "supervisor/secure_opt_in.h"

namespace supervisor {

std::string_view normalize_install_mode(std::string_view mode) {
  return mode == "interactive" ? "interactive" : "silent";
}

void log_install_request(const std::filesystem::path& folder, const InstallRequest& request,
                         std::string_view mode) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  (void)append_audit_line(folder / kInstallLogFile,
                          fmt::format("install-app: viewer={} source={} mode={} — requête émise",
                                      supervisor::sanitize_audit_field(request.viewer_id),
                                      supervisor::sanitize_audit_field(request.source), mode));
}

Result<supervisor_pipe::SupervisorOutputReply> send_install_request(
    const supervisor_pipe::SupervisorLink& link, const InstallRequest& request,
    const supervisor_pipe::JitTrailer& trailer) {
  if (request.package_id.size() > kMaxInstallFieldBytes ||
      request.sha256.size() > kMaxInstallFieldBytes) {
    return fail(std::string(kInstallTooLarge));
  }
  auto pipe =
      supervisor_pipe::open_supervisor_pipe(*link.connector, supervisor_pipe::kInstallAppPolicy);
  if (!pipe) return std::unexpected(pipe.error());
  const supervisor_pipe::TrailerForm form =
      supervisor_pipe::choose_proof_trailer_form(trailer, link.supports_jit_proof);
  std::string frame_bytes = form == supervisor_pipe::TrailerForm::None        ? "TLI1"
                            : form == supervisor_pipe::TrailerForm::WithProof ? "TLI3"
                                                             : "TLI2";
  supervisor_pipe::append_text(frame_bytes, request.viewer_id);
  supervisor_pipe::append_text(frame_bytes, request.source);
  supervisor_pipe::append_text(frame_bytes, request.package_id);
  supervisor_pipe::append_text(frame_bytes, request.sha256);
  supervisor_pipe::append_jit_trailer(frame_bytes, trailer, form);
  if (auto w = supervisor_pipe::write_request_frame(**pipe, frame_bytes); !w) {
    return std::unexpected(w.error());
  }
  return supervisor_pipe::read_output_reply(**pipe, "TLO1");
}

void install_approved_app(framework::Invocation inv) {
  command::Args args(inv);
  auto viewer_id = args.required<std::string>("viewerId");
  if (!viewer_id) return;
  auto source = args.required<std::string>("source");
  if (!source) return;
  auto package_id = args.required<std::string>("packageId");
  if (!package_id) return;
  auto sha256 = args.required<std::string>("sha256");
  if (!sha256) return;
  auto mode = args.required<std::string>("mode");
  if (!mode) return;
  const auto* grant = command::access_grant(inv);
  if (grant == nullptr) return;
  if (auto refusal = grant->refusal(kInstallAccessWords)) {
    return command::reply_error(inv, std::move(*refusal));
  }
  const InstallRequest request{std::move(*viewer_id), std::move(*source), std::move(*package_id),
                               std::move(*sha256)};
  log_install_request(get_machine_data_dir(), request, normalize_install_mode(*mode));
  const auto* link = supervisor_pipe::supervisor_link(inv);
  if (link == nullptr) return;
  auto reply = send_install_request(*link, request, supervisor_pipe::trailer_from_grant(*grant));
  if (!reply) return command::reply_error(inv, reply.error().text);
  command::reply(inv, supervisor_pipe::to_outcome(std::move(*reply)));
}

}  // namespace supervisor
