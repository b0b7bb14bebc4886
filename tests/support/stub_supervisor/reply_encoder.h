// Turns a scripted reply (JSON) into the bytes a pipe answers with. Reply forms, by pipe:
//   status pipes      {"status": 0, "text": ""}
//   script, install   {"exit": 0, "stdout": "", "stderr": ""}
//   CPU temperature   {"temperature": 47.5}  (null: no value; the pipe server fills an absent
//                     key from sysfs)
//   secure input      {"status": 0}          (one per hello and per event)
//   secure frames     {"frames": [{"width": 2, "height": 1, "fill": 255, "length": 8}]}, or
//                     {"stream": {"pixel": [b, g, r, a], "width": 2, "height": 1,
//                                 "interval_ms": 100, "count": 10}}: that frame every interval,
//                     `count` times or until the control line {"pipes": {"TessalineProSecure":
//                     {"stop_stream": true}}}; with "then": "hold" the pipe then stays open
// A text may be given as "<name>_hex" (its bytes in hexadecimal) for bytes that are not UTF-8.
// Any reply may also carry "magic" (another 4-byte magic), "oversize": true (the first length
// field one above the reader's cap, and no body after it) or "raw_hex" (these bytes instead).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace stub {

enum class ReplyShape { Status, Output, CpuTemp, SecureInput, SecureFrames };

struct PipeReply {
  ReplyShape shape;
  std::string_view magic;
};

// The reply shape of a supervisor pipe, or nothing for an unknown name.
std::optional<PipeReply> pipe_reply(std::string_view pipe);

// The default reply when the script gives none: success, empty texts, no temperature key, no
// frames.
nlohmann::json default_reply(ReplyShape shape);

Result<std::string> encode_reply(std::string_view pipe, const nlohmann::json& reply);

}  // namespace stub
