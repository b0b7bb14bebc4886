#include "platform/machine_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

bool owner_allowed(uid_t uid, FileOwner owner) {
  if (uid == 0) return true;
  return owner == FileOwner::RootOrUser && uid == ::geteuid();
}

bool believable(const struct stat& st, FileOwner owner) {
  return S_ISREG(st.st_mode) && owner_allowed(st.st_uid, owner);
}

}  // namespace

bool machine_file_present(const std::filesystem::path& file, FileOwner owner) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return errno != ENOENT && errno != ENOTDIR;
  return believable(st, owner);
}

bool machine_marker_set(const std::filesystem::path& file, FileOwner owner) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return false;
  return believable(st, owner) || (S_ISDIR(st.st_mode) && st.st_uid == 0);
}

bool machine_marker_set_by(const std::filesystem::path& file, unsigned owner_uid) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 && st.st_uid == owner_uid &&
         (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

std::optional<std::string> read_machine_file(const std::filesystem::path& file, FileOwner owner,
                                             std::size_t max_bytes) {
  // O_NONBLOCK: a FIFO opens at once (and is then refused) instead of waiting for a writer.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !believable(st, owner)) return std::nullopt;
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > max_bytes) return std::nullopt;
  // Room for the size fstat gave and one byte more, grown while the file grows, up to one byte
  // past the limit: a short file costs no more than its size.
  std::string content(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == content.size()) {
      if (content.size() > max_bytes) break;
      content.resize(std::min(content.size() * 2, max_bytes + 1));
    }
    const ssize_t n = ::read(fd.get(), content.data() + got, content.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // The file may have grown since fstat.
  if (got > max_bytes) return std::nullopt;
  content.resize(got);
  return content;
}

Result<UniqueFd> open_machine_file_for_writing(const std::filesystem::path& file, bool append,
                                               unsigned mode) {
  // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting; it has no effect on the
  // regular file that passes the checks below.
  const int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : 0);
  UniqueFd fd(::open(file.c_str(), flags, mode));
  if (!fd) return std::unexpected(system_error(file.string()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(system_error(file.string()));
  const uid_t self = ::geteuid();
  const bool owner_ok = st.st_uid == 0 || (self != 0 && st.st_uid == self);
  // One link only: a hard link planted in the folder would lead the write to a file elsewhere.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !owner_ok) {
    return fail(file.string() + ": pas un fichier ordinaire à nous");
  }
  if (!append && ::ftruncate(fd.get(), 0) != 0) {
    return std::unexpected(system_error(file.string()));
  }
  return fd;
}
