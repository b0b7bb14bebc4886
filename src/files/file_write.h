// Incoming files: a write session opens a partial file ("<name>.<id>~<total>.tlppart", created
// exclusively, never through a link), chunks of base64 are appended to it, and the close moves it
// to its final free name without replacing anything. Every step leaves a transfer-log line. The
// open sessions are those of the managed registry (files/write_sessions.h).
//
// Thread: the command thread (each command runs to its end; the registry has its own locks).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "command/async_runtime.h"
#include "command/jit_grant.h"
#include "framework/intake.h"
#include "framework/invocation.h"
#include "platform/result.h"

namespace files {

class WriteSessions;

struct OpenWrite {
  std::string transfer_id;
  std::string filename;
  std::optional<std::string> dest_dir;
  std::optional<std::string> resume_path;
  std::optional<std::uint64_t> resume_offset;
  bool host_side = false;
  std::optional<std::uint64_t> total;
};

// The partial file's path.
Result<std::string> open_write(WriteSessions& sessions, const command::JitGrantTable& grant,
                               const OpenWrite& request);
// `intake_at`: the chunk replaces the bodies the page sent to the session's intake from that
// offset on (one it got no answer for): the intake ends, and the bytes of the chunk it had taken
// after all are skipped.
Result<void> write_chunk(WriteSessions& sessions, const std::string& transfer_id,
                         const std::string& data_b64, const command::JitGrantTable& grant,
                         bool host_side, std::optional<std::uint64_t> intake_at = std::nullopt);
// Appends `bytes` to the session of `transfer_id` (what a chunk carries, decoded).
Result<void> write_bytes(WriteSessions& sessions, const std::string& transfer_id,
                         std::string_view bytes, const command::JitGrantTable& grant,
                         bool host_side);
// Runs on the intake's thread as each body arrives: the page's bytes are moving.
using IntakeBodySeen = std::function<void()>;
// Runs the write of one body where it may wait for the destination, in turn with the transfer's
// other calls (its strand), `weight` its bytes; refused with the text the page gets.
using IntakeWriter = std::function<Result<void>(command::Task write, std::size_t weight)>;
// Opens the loopback intake of the session of `transfer_id` for the page of `window_label`: its
// bodies are appended like chunks, each through `writer` (`seen`, when given, runs as each
// arrives), and it closes with the session. Its address, or none when the program has no intake
// (`intake` null) or nowhere to write its bodies (`writer` null): the page then sends chunks. The
// intake writes into `sessions`, which outlives it.
Result<std::optional<std::string>> open_write_intake(WriteSessions& sessions,
                                                     const framework::LoopbackIntake* intake,
                                                     const std::string& window_label,
                                                     const std::string& transfer_id,
                                                     const command::JitGrantTable& grant,
                                                     bool host_side, IntakeWriter writer,
                                                     IntakeBodySeen seen = {});
// The final file's path.
Result<std::string> close_write(WriteSessions& sessions, const std::string& transfer_id,
                                const command::JitGrantTable& grant, bool host_side);

void ft_open_write(framework::Invocation inv);
void ft_write_chunk(framework::Invocation inv);
// `transferId`, `hostSide` → the address of the session's loopback intake, or null; its bodies
// are written through `writer`, and `seen` runs as each arrives.
void ft_write_intake(framework::Invocation inv, IntakeWriter writer, IntakeBodySeen seen);
void ft_close_write(framework::Invocation inv);

}  // namespace files
