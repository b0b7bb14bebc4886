#include "platform/safe_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

std::unexpected<Error> errno_failure(int err) {
  return fail(os_error_text(err), err);
}

}  // namespace

bool path_has_nul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

Result<UniqueFd> create_exclusive(const std::string& path, mode_t mode) {
  if (path_has_nul(path)) return errno_failure(EINVAL);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return errno_failure(errno);
  return fd;
}

Result<UniqueFd> open_existing_for_write(const std::string& path, OpenMode mode) {
  if (path_has_nul(path)) return errno_failure(EINVAL);
  const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK |
                    (mode == OpenMode::Append ? O_APPEND : O_TRUNC);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return errno_failure(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno_failure(errno);
  if (!S_ISREG(st.st_mode)) return errno_failure(EINVAL);
  // Non-blocking only so that a FIFO planted at the name cannot hold the open; writes block.
  ::fcntl(fd.get(), F_SETFL, mode == OpenMode::Append ? O_APPEND : 0);
  return fd;
}

Result<void> rename_no_replace(const std::string& from, const std::string& to) {
  if (path_has_nul(from) || path_has_nul(to)) return errno_failure(EINVAL);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno_failure(errno);
  // File systems without the no-replace flag: link() fails with EEXIST as renameat2 would.
  if (::link(from.c_str(), to.c_str()) != 0) return errno_failure(errno);
  ::unlink(from.c_str());
  return {};
}

Result<void> fsync_dir(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno_failure(errno);
  if (::fsync(fd.get()) != 0) return errno_failure(errno);
  return {};
}

BufferedWriter::~BufferedWriter() {
  if (fd_) (void)flush();
}

Result<void> BufferedWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_failure(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> BufferedWriter::write(std::string_view bytes) {
  if (bytes.size() <= kBufferSize - buffer_.size()) {
    buffer_.append(bytes);
    return {};
  }
  if (auto r = flush(); !r) return r;
  if (bytes.size() >= kBufferSize) return write_all(bytes);
  buffer_.append(bytes);
  return {};
}

Result<void> BufferedWriter::flush() {
  if (buffer_.empty()) return {};
  auto r = write_all(buffer_);
  buffer_.clear();
  return r;
}

Result<void> BufferedWriter::sync() {
  if (auto r = flush(); !r) return r;
  if (::fsync(fd_.get()) != 0) return errno_failure(errno);
  return {};
}

Result<void> BufferedWriter::rewind_to(std::uint64_t size) {
  buffer_.clear();
  if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) return errno_failure(errno);
  if (::lseek(fd_.get(), static_cast<off_t>(size), SEEK_SET) < 0) return errno_failure(errno);
  return {};
}

Result<std::string> read_to_end(int fd) {
  std::string content;
  char buf[8192];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_error("lecture"));
    if (n == 0) return content;
    content.append(buf, static_cast<std::size_t>(n));
  }
}
