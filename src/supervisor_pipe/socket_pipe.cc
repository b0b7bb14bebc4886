#include "supervisor_pipe/socket_pipe.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace supervisor_pipe {

namespace {

using std::chrono::steady_clock;

std::unexpected<Error> os_failure(int err) {
  return fail(os_error_text(err), err);
}

bool socket_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

SocketPipeOptions socket_pipe_options_from_environment() {
  SocketPipeOptions options;
  if (const char* dir = std::getenv("TLP_PIPE_DIR"); dir != nullptr && dir[0] == '/') {
    options.folder = dir;
  }
#ifdef TLP_TEST_BUILD
  if (const char* uid = std::getenv("TLP_SUPERVISOR_UID"); uid != nullptr) {
    uid_t value = 0;
    const char* end = uid + std::strlen(uid);
    if (auto [p, ec] = std::from_chars(uid, end, value); ec == std::errc() && p == end) {
      options.server_uid = value;
    }
  }
#endif
  return options;
}

SocketPipeStream::SocketPipeStream(UniqueFd fd, std::chrono::milliseconds io_limit,
                                   std::uint32_t server_pid)
    : fd_(std::move(fd)), io_limit_(io_limit), server_pid_(server_pid) {}

steady_clock::time_point SocketPipeStream::deadline_from_now() const {
  if (io_limit_ == kNoTimeLimit) return steady_clock::time_point::max();
  return steady_clock::now() + io_limit_;
}

void SocketPipeStream::restart_time_limit(std::chrono::milliseconds limit) {
  io_limit_ = limit;
  read_deadline_.reset();
  write_deadline_.reset();
}

Result<void> SocketPipeStream::wait_ready(short events, steady_clock::time_point deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline != steady_clock::time_point::max()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
      if (left.count() <= 0) return os_failure(ETIMEDOUT);
      timeout = static_cast<int>(std::min<long>(left.count(), std::numeric_limits<int>::max()));
    }
    pollfd p{fd_.get(), events, 0};
    const int n = ::poll(&p, 1, timeout);
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return os_failure(errno);
  }
}

Result<std::size_t> SocketPipeStream::read_some(char* buf, std::size_t size) {
  if (!read_deadline_) read_deadline_ = deadline_from_now();
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), buf, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return os_failure(errno);
    if (auto ready = wait_ready(POLLIN, *read_deadline_); !ready) {
      return std::unexpected(ready.error());
    }
  }
}

Result<std::size_t> SocketPipeStream::write_some(std::string_view bytes) {
  if (!write_deadline_) write_deadline_ = deadline_from_now();
  for (;;) {
    // MSG_NOSIGNAL: a server that has gone away is an EPIPE failure, not a SIGPIPE.
    const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return os_failure(errno);
    if (auto ready = wait_ready(POLLOUT, *write_deadline_); !ready) {
      return std::unexpected(ready.error());
    }
  }
}

SocketPipeConnector::SocketPipeConnector(SocketPipeOptions options, Clock& clock)
    : options_(std::move(options)), clock_(clock) {}

Result<void> SocketPipeConnector::check_folder() const {
  struct stat st {};
  if (::lstat(options_.folder.c_str(), &st) != 0) return os_failure(errno);
  const bool owner_ok = st.st_uid == 0 || st.st_uid == options_.server_uid;
  if (!S_ISDIR(st.st_mode) || !owner_ok || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(fmt::format("dossier des pipes non sûr (propriétaire {}, droits {:o}) : {}",
                            st.st_uid, st.st_mode & 07777, options_.folder.string()),
                EPERM);
  }
  return {};
}

Result<std::unique_ptr<PipeStream>> SocketPipeConnector::connect(
    std::string_view name, std::chrono::milliseconds io_limit) {
  if (auto folder = check_folder(); !folder) return std::unexpected(folder.error());
  const std::string path = (options_.folder / name).string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return os_failure(ENAMETOOLONG);
  std::memcpy(addr.sun_path, path.data(), path.size());

  // Non-blocking, so that a server whose backlog is full answers EAGAIN (busy) at once.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return os_failure(errno);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return os_failure(errno);
  }
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
    return os_failure(errno);
  }
  if (peer.uid != options_.server_uid) {
    return fail(
        fmt::format("serveur non authentifié (uid {}, attendu {})", peer.uid, options_.server_uid),
        EPERM);
  }
  return std::make_unique<SocketPipeStream>(std::move(fd), io_limit,
                                            static_cast<std::uint32_t>(peer.pid));
}

void SocketPipeConnector::wait_for_pipe(std::string_view name, std::chrono::milliseconds timeout) {
  const auto path = options_.folder / name;
  const bool present_at_start = socket_exists(path);
  const std::uint64_t start = clock_.uptime_ms();
  for (;;) {
    const std::uint64_t elapsed = clock_.uptime_ms() - start;
    if (elapsed >= static_cast<std::uint64_t>(timeout.count())) return;
    if (!present_at_start && socket_exists(path)) return;
    const auto left = std::chrono::milliseconds(timeout.count() - static_cast<long>(elapsed));
    clock_.sleep_for(std::min(left, std::chrono::milliseconds(50)));
  }
}

}  // namespace supervisor_pipe
