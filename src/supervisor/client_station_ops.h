// The five client-station operations: enrol with a code, renew the machine token, remove the
// enrolment, use the code entered at installation, dismiss that code's error. The supervisor does
// the work and writes the enrolment files; each command sends it one request on the
// configuration pipe and answers null, or one of its codes (client_station_status.h), or
// "SERVICE_UNAVAILABLE" for every other failure.
//
// Thread: the asynchronous runtime; the pipe exchange on its blocking pool.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "framework/invocation.h"
#include "supervisor_pipe/pipe_stream.h"

namespace supervisor {

// nlohmann's `json` keeps object keys in ascending byte order, as the supervisor expects.
nlohmann::json operation_request(std::string_view op);

// Sends the request compactly; nothing on success, else the supervisor's code when its failure
// text is exactly one, otherwise "SERVICE_UNAVAILABLE".
std::optional<std::string> run_client_station_request(supervisor_pipe::PipeConnector& connector,
                                                      const nlohmann::json& request);

// {code, apiUrl, signalingUrl} → null; on success raises the client-station flag and locks
// DevTools.
void client_station_enroll(framework::Invocation inv);
void client_station_refresh(framework::Invocation inv);
void client_station_clear(framework::Invocation inv);
// On success raises the client-station flag and locks DevTools.
void client_station_consume_code(framework::Invocation inv);
void client_station_dismiss_code_error(framework::Invocation inv);

}  // namespace supervisor
