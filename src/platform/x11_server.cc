#include "platform/x11_server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/unique_fd.h"

namespace {

// The display number of a local display name, nothing for another host's.
std::optional<unsigned> local_display_number(std::string_view name) {
  const auto colon = name.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = name.substr(0, colon);
  if (!host.empty() && host != "unix") return std::nullopt;
  std::string_view rest = name.substr(colon + 1);
  rest = rest.substr(0, rest.find('.'));
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
  if (ec != std::errc() || end != rest.data() + rest.size() || rest.empty()) return std::nullopt;
  return number;
}

std::optional<pid_t> listener_pid(const std::string& path, bool abstract) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof(addr.sun_path)) return std::nullopt;
  std::memcpy(addr.sun_path + offset, path.data(), path.size());
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
    return std::nullopt;
  }
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.pid <= 0) {
    return std::nullopt;
  }
  return cred.pid;
}

}  // namespace

std::optional<pid_t> x_server_pid(std::string_view display_name) {
  std::string name(display_name);
  if (name.empty()) {
    const char* env = std::getenv("DISPLAY");
    if (env == nullptr) return std::nullopt;
    name = env;
  }
  const auto number = local_display_number(name);
  if (!number) return std::nullopt;
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(*number);
  if (auto pid = listener_pid(path, /*abstract=*/true)) return pid;
  return listener_pid(path, /*abstract=*/false);
}
