// The session audit: technician sessions opened and closed, and the elevation actions they ask
// for, are reported to the supervisor, which keeps the machine's audit log (sessions.log, read
// back here for the settings page). The open and close events also keep the active-viewer list
// that credits injected input to a technician (command/audit_state.h).
//
// Thread: `read_session_audit_log` on the command thread; `audit_session_event` (on the strand of
// the session audit: the events reach the supervisor in the page's order, each answered before
// its exchange) and `audit_uac_action` on the asynchronous runtime's blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/audit_state.h"
#include "framework/invocation.h"
#include "platform/result.h"
#include "supervisor_pipe/pipe_stream.h"

namespace supervisor {

inline constexpr std::string_view kSessionsLogFile = "sessions.log";
inline constexpr std::uint64_t kMaxLogLines = 500;
inline constexpr std::string_view kLogReadFailed = "Lecture du journal impossible : {}";

struct SessionAuditRecord {
  std::uint8_t kind = 0;  // 0 opened, 1 closed, 2 elevation action; others passed through
  std::string viewer_id;
  bool attended = false;
  std::string email;  // empty when unknown
  std::string text;   // the reason (kinds 0 and 1) or the action name (kind 2)
};

std::string build_session_audit_record(const SessionAuditRecord& record);

// One "SAQ1" record, one "SAR1" reply; a status other than 0 fails with the reply's text.
Result<void> send_session_audit(supervisor_pipe::PipeConnector& connector,
                                const SessionAuditRecord& record);

// Body of an event's writer: a close first ships the input audit, then removes the viewer from
// the list; then the record is sent. The outcome is dropped.
void write_session_audit_event(const SessionAuditRecord& record, audit::AuditState& state,
                               supervisor_pipe::PipeConnector& connector);

// The last `limit` lines (at most 500) of the log, oldest first; one "\r" before each "\n" is
// dropped. A missing log is empty.
Result<std::vector<std::string>> read_session_log(const std::filesystem::path& folder,
                                                  std::optional<std::uint64_t> limit);

// {`event`: 0 to 255, `viewerId`, `attended`, `email`: text or null, `reason`: text or null} →
// null once the list is updated and the writer started.
void audit_session_event(framework::Invocation inv);
// {`viewerId`, `action`} → null, or the error text.
void audit_uac_action(framework::Invocation inv);
// {`limit`: optional} → the lines.
void read_session_audit_log(framework::Invocation inv);

}  // namespace supervisor
