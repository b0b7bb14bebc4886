// The one audit-line writer: "[" + Unix seconds + " uid=" + writer's uid + " pid=" + writer's
// pid + "] " + text + "\n", appended with a single write. Every line names the account and the
// process that wrote it: the shared logs take lines of every local account. The logs live in the
// machine data folder, which every local account may add files to (1777), so a log there is
// written only when it can be trusted:
//
//   - the shared log "<machine>/<name>" when it is a regular file with one link of root (an
//     installation creates it root-owned, 0622 and append-only where the file system allows, so
//     every account appends and nobody rewrites) or of this process's user (made 0640 by it when
//     missing); never through a link, never one of another account;
//   - otherwise this user's own log of the same name in the per-user data folder, beside host.log.
//     Host.log says once per log which one is written and why.
//
// A size limit applies only to the logs that are this process's alone: such a log that reached
// it is moved aside to "<name>.1" (and when a ".1" of someone else is in the way, the lines go to
// the per-user log, which rotates). A shared log (another owner's, or append-only) is never
// rotated here, whatever its size: that is the administrator's logrotate's work. A line that
// cannot be written anywhere is said once in host.log, per log.
//
// The folder is never created here (the per-user data folder excepted).
//
// Thread: any.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

std::string format_audit_line(std::uint64_t unix_seconds, std::string_view text, unsigned uid,
                              int pid);

// False when the line landed nowhere; callers that must stay silent ignore it. `rotate_bytes` 0:
// no size limit (and none on a shared log).
bool append_audit_line(const std::filesystem::path& file, std::string_view text,
                       std::uintmax_t rotate_bytes = 0);

// The per-user log that stands in for the shared log `file`.
std::filesystem::path per_user_audit_log(const std::filesystem::path& file);
