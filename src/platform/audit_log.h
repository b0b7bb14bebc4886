// The one audit-line writer: "[" + Unix seconds + "] " + text + "\n", appended with a single
// write. The logs live in the machine data folder, which every local account may add files to
// (1777), so a log there is written only when it can be trusted:
//
//   - the shared log "<machine>/<name>" when it is a regular file with one link of root (an
//     installation creates it root-owned, 0622 and append-only where the file system allows, so
//     every account appends and nobody rewrites) or of this process's user (made 0640 by it when
//     missing); never through a link, never one of another account;
//   - otherwise this user's own log of the same name in the per-user data folder, beside host.log.
//     Host.log says once per log which one is written and why.
//
// With a size limit, a log that reached it is moved aside to "<name>.1" when it is ours; a shared
// log that cannot be moved (root's, or a ".1" of someone else in the way) is left as it is and
// the lines go to the per-user log, which rotates: no log grows without bound. A line that cannot
// be written anywhere is said once in host.log, per log.
//
// The folder is never created here (the per-user data folder excepted).
//
// Thread: any.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

std::string format_audit_line(std::uint64_t unix_seconds, std::string_view text);

// False when the line landed nowhere; callers that must stay silent ignore it. `rotate_bytes` 0:
// no size limit.
bool append_audit_line(const std::filesystem::path& file, std::string_view text,
                       std::uintmax_t rotate_bytes = 0);

// The per-user log that stands in for the shared log `file`.
std::filesystem::path per_user_audit_log(const std::filesystem::path& file);
