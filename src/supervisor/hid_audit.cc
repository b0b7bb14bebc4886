#include "supervisor/hid_audit.h"

#include "platform/log.h"
#include "supervisor_pipe/frame.h"
#include "supervisor_pipe/pipe_client.h"
#include "supervisor_pipe/supervisor_link.h"
#include "supervisor_pipe/supervisor_reply.h"

namespace supervisor {

namespace {
constexpr std::string_view kLog = "tessaline_pro::audit";
}  // namespace

std::string build_hid_audit_request(const audit::HidAuditBatch& batch) {
  std::string request = "HAQ1";
  request.reserve(batch.viewer_id.size() + 16 + 32 * batch.entries.size());
  supervisor_pipe::append_text(request, batch.viewer_id);
  supervisor_pipe::append_u32(request, static_cast<std::uint32_t>(batch.entries.size()));
  for (const auto& entry : batch.entries) {
    supervisor_pipe::append_u64(request, entry.timestamp_ms);
    supervisor_pipe::append_u8(request, entry.kind);
    supervisor_pipe::append_text(request, entry.text);
  }
  return request;
}

Result<void> send_hid_audit_batch(supervisor_pipe::PipeConnector& connector,
                                  const audit::HidAuditBatch& batch) {
  auto pipe = supervisor_pipe::open_supervisor_pipe(connector, supervisor_pipe::kHidAuditPolicy);
  if (!pipe) return std::unexpected(pipe.error());
  auto reply = supervisor_pipe::exchange_status(**pipe, build_hid_audit_request(batch), "HAR1");
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 0) return fail(std::move(reply->text));
  return {};
}

void flush_hid_audit(audit::AuditState& state, supervisor_pipe::PipeConnector& connector) {
  for (const auto& batch : state.drain_batches()) {
    if (auto sent = send_hid_audit_batch(connector, batch); !sent) {
      hostlog::warn(kLog, "flush HID: {} événement(s) non transmis au superviseur: {}",
                    batch.entries.size(), sent.error().text);
    }
  }
}

void run_hid_audit_poller(Clock& clock, audit::AuditState& state,
                          const std::function<bool()>& recording_enabled,
                          const std::function<void()>& flush, std::stop_token stop) {
  while (!stop.stop_requested()) {
    clock.sleep_for(kPollInterval);
    state.set_hid_audit_enabled(recording_enabled());
    flush();
  }
}

}  // namespace supervisor
