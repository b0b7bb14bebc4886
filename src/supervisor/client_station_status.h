// The command `client_station_status`: whether this machine is an enrolled client station, with
// its identity, the expiry of its machine token and the state of an enrolment code entered at
// installation. Reads the enrolment files of the machine data folder afresh at every call and
// changes nothing.
//
// Thread: the command thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/invocation.h"
#include "platform/json_codec.h"

namespace supervisor {

// The failure codes the supervisor may answer, compared byte for byte.
inline constexpr std::array<std::string_view, 14> kSupervisorCodes = {
    "CODE_FORMAT", "CODE_INVALID",     "CLIENT_ID_TAKEN", "RATE_LIMITED", "SERVER_ERROR",
    "NETWORK",     "ALREADY_ENROLLED", "NOT_ENROLLED",    "REVOKED",      "STILL_ENROLLED",
    "BAD_REQUEST", "WRITE_FAILED",     "NO_PENDING_CODE", "PENDING_RETRY"};
inline constexpr std::string_view kServiceUnavailable = "SERVICE_UNAVAILABLE";

bool is_supervisor_code(std::string_view text);

// The `exp` claim of a JSON Web Token, unchecked: the second of at least three "."-separated
// pieces, trailing "=" removed, strict base64url, one JSON object whose `exp` is an unsigned
// 64-bit integer.
std::optional<std::uint64_t> token_expiry(std::string_view token);

// The reply: present, machineId, clientId, apiUrl, signalingUrl, machineToken, tokenExp,
// revoked, pendingCode, pendingCodeError.
jsonio::Json client_station_status_of(const std::filesystem::path& folder);

// {} → the status of the machine data folder; never fails.
void client_station_status(framework::Invocation inv);

}  // namespace supervisor
