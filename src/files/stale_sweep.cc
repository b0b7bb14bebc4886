#include "files/stale_sweep.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "files/dir_stream.h"
#include "files/partial_resume.h"
#include "files/transfer_log.h"
#include "files/transfer_names.h"
#include "files/write_sessions.h"
#include "platform/named_thread.h"

namespace files {
namespace {

bool is_stale(const struct stat& st, std::uint64_t now_s) {
  if (st.st_mtim.tv_sec < 0) return now_s >= kStaleAgeSeconds;
  const auto mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  return mtime <= now_s && now_s - mtime >= kStaleAgeSeconds;
}

// Entries are looked at and removed relative to the folder's descriptor: nothing is reached
// through a link, and a folder swapped for another after it was opened is not the one swept.
int sweep_folder(WriteSessions& sessions, UniqueFd folder_fd, const std::string& folder,
                 Clock& clock) {
  if (!folder_fd) return 0;
  const int fd = folder_fd.get();
  const int listing = ::dup(fd);
  DirStream dir(listing >= 0 ? ::fdopendir(listing) : nullptr);
  if (!dir) {
    if (listing >= 0) ::close(listing);
    return 0;
  }
  const std::uint64_t now_s = clock.now_ms() / 1000;
  int deleted = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string path = join_path(folder, entry->d_name);
    if (!parse_partial_name(path)) continue;
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    if (sessions.is_partial_in_use(path)) continue;
    if (!is_stale(st, now_s)) continue;
    if (::unlinkat(fd, entry->d_name, 0) == 0) ++deleted;
  }
  if (deleted > 0) {
    append_transfer_log(
        fmt::format("sweep dossier={} effaces={}", path_base_name(folder), deleted));
  }
  return deleted;
}

}  // namespace

std::vector<int> sweep_stale_partials(WriteSessions& sessions,
                                      const std::vector<std::string>& folders, Clock& clock) {
  std::vector<int> counts;
  for (const auto& folder : folders) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    counts.push_back(sweep_folder(sessions, std::move(fd), folder, clock));
  }
  return counts;
}

int sweep_stale_staging(WriteSessions& sessions, Clock& clock) {
  auto staging = open_staging_folder(SubfolderMissing::Fail);
  if (!staging) return 0;
  const std::string path = staging->path();
  return sweep_folder(sessions, UniqueFd(::dup(staging->fd())), path, clock);
}

void start_stale_partial_sweep(WriteSessions& sessions) {
  // The pass is short and touches only files; the process may end (through _Exit) while it
  // runs, so the thread is left to itself rather than joined.
  spawn_detached("partial-sweep", [held = &sessions] {
    SystemClock clock;
    (void)sweep_stale_staging(*held, clock);
    sweep_stale_partials(*held, {downloads_dir()}, clock);
  });
}

}  // namespace files
