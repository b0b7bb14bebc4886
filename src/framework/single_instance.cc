#include "framework/single_instance.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/strict_json.h"

namespace framework {
namespace {

constexpr std::string_view kLog = "tessaline_pro::framework";
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kPeerTimeoutMs = 5000;

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof addr.sun_path) return fail("socket path too long: " + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// Reads until end of stream, within the time limit and the size limit.
Result<std::string> read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, kPeerTimeoutMs);
    if (ready == 0) return fail("single-instance peer timed out");
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error("poll"));
    }
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error("read"));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxMessage) return fail("single-instance message too large");
  }
}

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error("send"));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Hands `launch` to the instance listening at `addr`. Answers false when nobody listens there.
Result<bool> hand_over(const sockaddr_un& addr, const SecondLaunch& launch) {
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(system_error("socket"));
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ECONNREFUSED || errno == ENOENT) return false;
    return std::unexpected(system_error("connect"));
  }
  const nlohmann::json message{{"args", launch.args}, {"cwd", launch.cwd}};
  if (auto w = write_all(fd.get(), message.dump()); !w) return std::unexpected(w.error());
  shutdown(fd.get(), SHUT_WR);
  // The running instance closes once it has taken the message.
  if (auto r = read_all(fd.get()); !r) return std::unexpected(r.error());
  return true;
}

}  // namespace

Result<std::unique_ptr<SingleInstanceGuard>> SingleInstanceGuard::acquire(
    const std::filesystem::path& folder, const std::string& identifier,
    const SecondLaunch& launch) {
  const std::filesystem::path path = folder / (identifier + ".sock");
  auto addr = address_of(path);
  if (!addr) return std::unexpected(addr.error());
  // Two tries: a launch racing us for a stale socket file may bind between our steps.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto handed = hand_over(*addr, launch);
    if (!handed) return std::unexpected(handed.error());
    if (*handed) return std::unique_ptr<SingleInstanceGuard>();
    // Nobody listens: the file, if any, is left by an instance that died.
    unlink(path.c_str());
    UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return std::unexpected(system_error("socket"));
    if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
      if (errno == EADDRINUSE) continue;
      return std::unexpected(system_error("bind " + path.string()));
    }
    if (::listen(listener.get(), 8) != 0) return std::unexpected(system_error("listen"));
    UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return std::unexpected(system_error("eventfd"));
    return std::unique_ptr<SingleInstanceGuard>(
        new SingleInstanceGuard(path, std::move(listener), std::move(wake)));
  }
  return fail("single-instance socket taken by another launch: " + path.string());
}

SingleInstanceGuard::SingleInstanceGuard(std::filesystem::path path, UniqueFd listener,
                                         UniqueFd wake)
    : path_(std::move(path)), listener_(std::move(listener)), wake_(std::move(wake)) {}

SingleInstanceGuard::~SingleInstanceGuard() {
  if (thread_.joinable()) {
    thread_.request_stop();
    const std::uint64_t one = 1;
    (void)!write(wake_.get(), &one, sizeof one);
    thread_.join();
  }
  unlink(path_.c_str());
}

void SingleInstanceGuard::serve(OnMessage on_message) {
  on_message_ = std::move(on_message);
  thread_ = NamedThread("single-instance", [this](std::stop_token st) { listen_loop(st); });
}

void SingleInstanceGuard::listen_loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      hostlog::warn(kLog, "single-instance : poll a échoué : {}", os_error_text(errno));
      return;
    }
    if (fds[1].revents != 0) return;
    UniqueFd peer(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) continue;
    take_one(peer.get());
  }
}

void SingleInstanceGuard::take_one(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
    hostlog::warn(kLog, "single-instance : connexion d'un autre utilisateur refusée");
    return;
  }
  auto text = read_all(fd);
  if (!text) {
    hostlog::warn(kLog, "single-instance : message illisible : {}", text.error().text);
    return;
  }
  // Any process of this user may write here: the message is read with the strict reader, whose
  // nesting bound keeps a deep one from ending the program.
  auto message = parse_json_strict(*text);
  if (!message) {
    hostlog::warn(kLog, "single-instance : message refusé : {}", message.error().text);
    return;
  }
  const auto args = message->find("args");
  const auto cwd = message->find("cwd");
  if (args == message->end() || !args->is_array() || cwd == message->end() || !cwd->is_string()) {
    hostlog::warn(kLog, "single-instance : message mal formé ignoré");
    return;
  }
  SecondLaunch launch;
  for (const auto& a : *args) {
    if (a.is_string()) launch.args.push_back(a.get<std::string>());
  }
  launch.cwd = cwd->get<std::string>();
  on_message_(std::move(launch));
}

}  // namespace framework
