#include "platform/audit_log.h"

#include <fmt/format.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <set>

#include "platform/clock.h"
#include "platform/data_dirs.h"
#include "platform/log.h"
#include "platform/machine_files.h"

namespace {

constexpr std::string_view kAuditLog = "audit";

// Each note is written once per log and per process.
bool first_time(std::string_view what, const std::filesystem::path& file) {
  static std::mutex mu;
  static std::set<std::string> said;
  std::lock_guard lock(mu);
  return said.insert(std::string(what) + '\n' + file.string()).second;
}

// Whether the log behind `fd` takes other accounts' lines: another owner's (root's installed
// log), or append-only (which no one, root included, may rename).
bool is_shared_log(int fd, const struct stat& st) {
  if (st.st_uid != ::geteuid()) return true;
  int flags = 0;
  return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

// `file` opened for appending, moved aside to "<file>.1" first when it reached `rotate_bytes`
// and is ours alone.
Result<UniqueFd> open_for_append(const std::filesystem::path& file, std::uintmax_t rotate_bytes,
                                 unsigned mode) {
  auto fd = open_machine_file_for_writing(file, /*append=*/true, mode);
  if (!fd || rotate_bytes == 0) return fd;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(system_error(file.string()));
  if (static_cast<std::uintmax_t>(st.st_size) < rotate_bytes || is_shared_log(fd->get(), st)) {
    return fd;
  }
  // rename() acts on names and replaces an older ".1" of ours; a ".1" of another account in the
  // sticky folder refuses it.
  const std::string aside = file.string() + ".1";
  if (::rename(file.c_str(), aside.c_str()) != 0) {
    return std::unexpected(Error{errno, fmt::format("plein ({} octets), rotation impossible : {}",
                                                    st.st_size, os_error_text(errno))});
  }
  return open_machine_file_for_writing(file, /*append=*/true, mode);
}

Result<void> write_line(int fd, const std::string& line) {
  const ssize_t n = ::write(fd, line.data(), line.size());
  if (n == static_cast<ssize_t>(line.size())) return {};
  if (n < 0) return std::unexpected(system_error("écriture"));
  return fail(fmt::format("écriture tronquée ({} octets sur {})", n, line.size()), EIO);
}

}  // namespace

std::string format_audit_line(std::uint64_t unix_seconds, std::string_view text, unsigned uid,
                              int pid) {
  return fmt::format("[{} uid={} pid={}] {}\n", unix_seconds, uid, pid, text);
}

std::filesystem::path per_user_audit_log(const std::filesystem::path& file) {
  const std::filesystem::path folder = get_user_data_dir();
  if (folder.empty()) return {};
  return folder / file.filename();
}

bool append_audit_line(const std::filesystem::path& file, std::string_view text,
                       std::uintmax_t rotate_bytes) {
  const std::string line = format_audit_line(now_ms() / 1000, text, ::geteuid(), ::getpid());
  std::string passed_over;
  if (auto fd = open_for_append(file, rotate_bytes, 0640); fd) {
    auto written = write_line(fd->get(), line);
    if (written) return true;
    passed_over = written.error().text;
  } else {
    passed_over = fd.error().text;
  }

  const std::filesystem::path own = per_user_audit_log(file);
  if (first_time("fallback", file)) {
    hostlog::warn(
        kAuditLog, "journal d'audit {} non fiable ou inutilisable ({}) : lignes écrites dans {}",
        file.string(), passed_over, own.empty() ? "(aucun dossier par utilisateur)" : own.string());
  }
  Error lost{0, "aucun dossier par utilisateur"};
  if (!own.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(own.parent_path(), ignored);
    auto fd = open_for_append(own, rotate_bytes, 0600);
    if (fd) {
      auto written = write_line(fd->get(), line);
      if (written) return true;
      lost = written.error();
    } else {
      lost = fd.error();
    }
  }
  if (first_time("lost", file)) {
    hostlog::error(kAuditLog, "ligne d'audit perdue pour {} : {} (dit une fois)", file.string(),
                   lost.text);
  }
  return false;
}
