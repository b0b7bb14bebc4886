// What becomes of a partial file when a transfer stops early: suspended (kept for a resume),
// aborted or discarded (deleted), found again before a new transfer of the same file, and
// reopened at the right size by the resume opening of `ft_open_write`. The open sessions are those
// of the managed registry (files/write_sessions.h).
//
// Thread: the command thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "command/jit_grant.h"
#include "framework/invocation.h"
#include "platform/json_codec.h"
#include "platform/result.h"

namespace files {

class WriteSessions;

struct PartialFile {
  std::string path;
  std::uint64_t bytes = 0;
  bool operator==(const PartialFile&) const = default;
};

// A regular file at `path` itself (no link is followed).
bool is_plain_file(const std::string& path);

// The resume opening of `ft_open_write`, with `path` already trimmed.
Result<std::string> open_resumed_write(WriteSessions& sessions, const std::string& path,
                                       std::optional<std::uint64_t> resume_offset,
                                       std::optional<std::uint64_t> total,
                                       const std::string& transfer_id);

Result<std::optional<PartialFile>> find_partial(WriteSessions& sessions,
                                                const std::string& filename,
                                                const std::optional<std::string>& dest_dir,
                                                std::uint64_t total,
                                                const command::JitGrantTable& grant,
                                                bool host_side);
Result<PartialFile> suspend_write(WriteSessions& sessions, const std::string& transfer_id,
                                  const command::JitGrantTable& grant, bool host_side,
                                  std::optional<std::uint64_t> total);
void abort_write(WriteSessions& sessions, const std::string& transfer_id);
Result<void> discard_partial(WriteSessions& sessions, const std::string& path);

void ft_find_partial(framework::Invocation inv);
void ft_suspend_write(framework::Invocation inv);
void ft_abort_write(framework::Invocation inv);
void ft_discard_partial(framework::Invocation inv);

}  // namespace files

template <>
struct jsonio::Struct<files::PartialFile> {
  static constexpr std::string_view kName = "PartialFile";
  static constexpr auto kFields = std::tuple{field("path", &files::PartialFile::path),
                                             field("bytes", &files::PartialFile::bytes)};
};
