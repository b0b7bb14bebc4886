// Ships the input-audit ring (command/audit_state.h) to the supervisor: one "HAQ1" request per
// technician over the HID-audit pipe. A failed batch is logged and dropped, never put back.
//
// Thread: the audit poll ("hid-audit"), the session-audit writers and the shell's exit path; the
// pipe work runs on the caller's thread with no lock held.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "command/audit_state.h"
#include "platform/clock.h"
#include "platform/result.h"
#include "supervisor_pipe/pipe_stream.h"

namespace supervisor {

inline constexpr std::chrono::milliseconds kPollInterval{1500};

std::string build_hid_audit_request(const audit::HidAuditBatch& batch);

Result<void> send_hid_audit_batch(supervisor_pipe::PipeConnector& connector,
                                  const audit::HidAuditBatch& batch);

// Drains the ring and sends each batch; an empty ring opens no pipe. Each failure writes one
// warning with the batch's entry count.
void flush_hid_audit(audit::AuditState& state, supervisor_pipe::PipeConnector& connector);

// Until `stop`: wait 1.5 s, set the input-audit switch of `state` from `recording_enabled`, flush.
void run_hid_audit_poller(Clock& clock, audit::AuditState& state,
                          const std::function<bool()>& recording_enabled,
                          const std::function<void()>& flush, std::stop_token stop);

}  // namespace supervisor
