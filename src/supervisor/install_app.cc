#include "supervisor/install_app.h"

#include <fmt/format.h>

#include <system_error>

#include "command/args.h"
#include "command/reply.h"
#include "platform/audit_log.h"
#include "platform/data_dirs.h"
#include "session/jit_grant.h"
#include "supervisor/frame.h"
#include "supervisor/pipe_client.h"
#include "supervisor/request_trailer.h"
#include "supervisor/run_script.h"
#include "supervisor/secure_opt_in.h"

namespace install_app {

std::string_view normalize_install_mode(std::string_view mode) {
  return mode == "interactive" ? "interactive" : "silent";
}

void log_install_request(const std::filesystem::path& folder, const InstallRequest& request,
                         std::string_view mode) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  (void)append_audit_line(folder / kInstallLogFile,
                          fmt::format("install-app: viewer={} source={} mode={} — requête émise",
                                      secure_opt_in::sanitize_audit_field(request.viewer_id),
                                      secure_opt_in::sanitize_audit_field(request.source), mode));
}

Result<SupervisorOutputReply> send_install_request(const SupervisorLink& link,
                                                   const InstallRequest& request,
                                                   const jit::JitTrailer& trailer) {
  if (request.package_id.size() > kMaxInstallFieldBytes ||
      request.sha256.size() > kMaxInstallFieldBytes) {
    return fail(std::string(kInstallTooLarge));
  }
  auto pipe = open_supervisor_pipe(*link.connector, kInstallAppPolicy);
  if (!pipe) return std::unexpected(pipe.error());
  const TrailerForm form = choose_proof_trailer_form(trailer, link.supports_jit_proof);
  std::string frame_bytes = form == TrailerForm::None        ? "TLI1"
                            : form == TrailerForm::WithProof ? "TLI3"
                                                             : "TLI2";
  frame::append_text(frame_bytes, request.viewer_id);
  frame::append_text(frame_bytes, request.source);
  frame::append_text(frame_bytes, request.package_id);
  frame::append_text(frame_bytes, request.sha256);
  append_jit_trailer(frame_bytes, trailer, form);
  if (auto w = frame::write_request_frame(**pipe, frame_bytes); !w) {
    return std::unexpected(w.error());
  }
  return read_output_reply(**pipe, "TLO1");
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
  if (auto refusal = jit::jit_refusal(kInstallAccessWords)) {
    return command::reply_error(inv, std::move(*refusal));
  }
  const InstallRequest request{std::move(*viewer_id), std::move(*source), std::move(*package_id),
                               std::move(*sha256)};
  log_install_request(get_machine_data_dir(), request, normalize_install_mode(*mode));
  auto reply =
      send_install_request(process_supervisor_link(), request, trailer_from_current_grant());
  if (!reply) return command::reply_error(inv, reply.error().text);
  command::reply(inv, run_script::to_outcome(std::move(*reply)));
}

}  // namespace install_app
