// Reads one request from a supervisor pipe and gives its fields as JSON, by the pipe and the
// request's magic. Texts are decoded leniently.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/result.h"
#include "supervisor_pipe/pipe_stream.h"

namespace stub {

struct DecodedRequest {
  std::string magic;
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
};

// The magic, then the fields that magic carries on this pipe. An unknown magic, a short request
// or a text over 16 MiB is an error.
Result<DecodedRequest> read_request(std::string_view pipe, supervisor_pipe::PipeStream& stream);

// One event frame of the secure-input link: a u32 length of 1 to 8192 and that much JSON.
// Gives the parsed message, or the text when it is not JSON.
Result<nlohmann::ordered_json> read_secure_input_event(supervisor_pipe::PipeStream& stream);

}  // namespace stub
