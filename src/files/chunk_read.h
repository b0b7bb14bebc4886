// Outgoing files: one chunk read per call (open, one read at the offset, close), answered as
// base64. Nothing is kept between calls.
//
// Thread: the asynchronous runtime's workers.
#pragma once

#include <cstdint>
#include <string>

#include "command/jit_grant.h"
#include "framework/invocation.h"
#include "platform/result.h"

namespace files {

// Reads are capped at 1 MiB whatever `len` asks (the file channel asks 1 MiB at a time).
inline constexpr std::uint32_t kMaxChunkBytes = 1 << 20;

// The bytes read, in base64; "" at or past the end of the file.
Result<std::string> read_chunk(const std::string& path, std::uint64_t offset, std::uint32_t len,
                               const command::JitGrantTable& grant, bool host_side);

void ft_read_chunk(framework::Invocation inv);

}  // namespace files
