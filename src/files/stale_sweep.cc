#include "files/stale_sweep.h"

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

int sweep_folder(const std::string& folder, Clock& clock) {
  DirStream dir = open_dir(folder);
  if (!dir) return 0;
  const std::uint64_t now_s = clock.now_ms() / 1000;
  int deleted = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string path = join_path(folder, entry->d_name);
    if (!parse_partial_name(path) || !is_plain_file(path)) continue;
    if (write_sessions().is_partial_in_use(path)) continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !is_stale(st, now_s)) continue;
    if (::unlink(path.c_str()) == 0) ++deleted;
  }
  if (deleted > 0) {
    append_transfer_log(
        fmt::format("sweep dossier={} effaces={}", path_base_name(folder), deleted));
  }
  return deleted;
}

}  // namespace

std::vector<int> sweep_stale_partials(const std::vector<std::string>& folders, Clock& clock) {
  std::vector<int> counts;
  for (const auto& folder : folders) counts.push_back(sweep_folder(folder, clock));
  return counts;
}

void start_stale_partial_sweep() {
  // The pass is short and touches only files; the process may end (through _Exit) while it
  // runs, so the thread is left to itself rather than joined.
  spawn_detached("partial-sweep", [] {
    SystemClock clock;
    sweep_stale_partials({staging_dir(), downloads_dir()}, clock);
  });
}

}  // namespace files
