#include "framework/single_instance.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/strict_json.h"

namespace framework {
namespace {

constexpr std::string_view kLog = "tessaline_pro::framework";
constexpr std::size_t kMaxMessage = 1 << 20;
// A peer's whole message on the listener's side, from accept to end of stream.
constexpr auto kPeerDeadline = std::chrono::milliseconds(2000);
// A later launch's whole hand-over: connect, send, and the running instance's answer. Longer
// than a few peers' deadlines, since the launch may wait behind them in the backlog.
constexpr auto kHandOverDeadline = std::chrono::milliseconds(10000);
// The running instance's answer once it has taken a launch.
constexpr char kTaken = '1';
constexpr std::string_view kTimedOut = "single-instance peer timed out";

using Deadline = std::chrono::steady_clock::time_point;

int ms_left(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof addr.sun_path) return fail("socket path too long: " + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// Reads until end of stream, before the deadline and within the size limit.
Result<std::string> read_all(int fd, Deadline deadline) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, ms_left(deadline));
    if (ready == 0) return fail(std::string(kTimedOut));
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

Result<void> write_all(int fd, std::string_view data, Deadline deadline) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, ms_left(deadline)) == 0) return fail(std::string(kTimedOut));
        continue;
      }
      return std::unexpected(system_error("send"));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

enum class HandOver {
  Taken,       // the running instance has the launch
  NoInstance,  // nobody takes launches at this address
};

// Hands `launch` to the instance listening at `addr`, within one overall deadline.
Result<HandOver> hand_over(const sockaddr_un& addr, const SecondLaunch& launch) {
  const Deadline deadline = std::chrono::steady_clock::now() + kHandOverDeadline;
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(system_error("socket"));
  // A full backlog holds connect() back for as long as the send time-out allows.
  const timeval limit{std::chrono::duration_cast<std::chrono::seconds>(kHandOverDeadline).count(),
                      0};
  (void)setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ECONNREFUSED || errno == ENOENT) return HandOver::NoInstance;
    if (errno == EAGAIN || errno == ETIMEDOUT) {
      hostlog::warn(kLog, "single-instance : l'instance en cours ne prend pas la connexion à temps");
      return HandOver::Taken;
    }
    return std::unexpected(system_error("connect"));
  }
  const nlohmann::json message{{"args", launch.args}, {"cwd", launch.cwd}};
  auto sent = write_all(fd.get(), message.dump(), deadline);
  if (sent) shutdown(fd.get(), SHUT_WR);
  auto answer = sent ? read_all(fd.get(), deadline) : Result<std::string>(std::unexpected(sent.error()));
  // Closed without a word: the instance stopped taking launches.
  if (answer) return answer->empty() ? HandOver::NoInstance : HandOver::Taken;
  if (answer.error().text == kTimedOut) {
    // The instance lives (it took the connection) but is slow to answer: this launch still
    // ends, as any second launch does.
    hostlog::warn(kLog, "single-instance : l'instance en cours n'a pas confirmé la reprise à temps");
    return HandOver::Taken;
  }
  // Reset without an answer: the instance stopped taking launches.
  return HandOver::NoInstance;
}

// The launch a peer sends, or nothing (logged) when it cannot be read in time or makes no sense.
std::optional<SecondLaunch> read_launch(int fd, Deadline deadline) {
  auto text = read_all(fd, deadline);
  if (!text) {
    hostlog::warn(kLog, "single-instance : message illisible : {}", text.error().text);
    return std::nullopt;
  }
  auto launch = parse_launch_message(*text);
  if (!launch) hostlog::warn(kLog, "single-instance : {}", launch.error().text);
  return launch ? std::optional<SecondLaunch>(std::move(*launch)) : std::nullopt;
}

}  // namespace

Result<SecondLaunch> parse_launch_message(std::string_view text) {
  // Any process of this user may write here: the message is read with the strict reader, whose
  // nesting bound keeps a deep one from ending the program.
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail(fmt::format("message refusé : {}", parsed.error().text));
  const nlohmann::ordered_json& message = *parsed;
  SecondLaunch launch;
  if (!(message.is_object() && message.contains("args") && message.at("args").is_array() &&
        message.contains("cwd") && message.at("cwd").is_string())) {
    return fail("message mal formé ignoré");
  }
  for (const auto& a : message.at("args")) {
    if (a.is_string()) launch.args.push_back(a.get<std::string>());
  }
  launch.cwd = message.at("cwd").get<std::string>();
  return launch;
}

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
    if (*handed == HandOver::Taken) return std::unique_ptr<SingleInstanceGuard>();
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
    std::unique_ptr<SingleInstanceGuard> guard(
        new SingleInstanceGuard(path, std::move(listener), std::move(wake)));
    // Launches are taken from now on and held until serve().
    SingleInstanceGuard* g = guard.get();
    g->thread_ = NamedThread("single-instance", [g](std::stop_token st) { g->listen_loop(st); });
    return guard;
  }
  return fail("single-instance socket taken by another launch: " + path.string());
}

SingleInstanceGuard::SingleInstanceGuard(std::filesystem::path path, UniqueFd listener,
                                         UniqueFd wake)
    : path_(std::move(path)), listener_(std::move(listener)), wake_(std::move(wake)) {}

SingleInstanceGuard::~SingleInstanceGuard() { close(); }

void SingleInstanceGuard::close() {
  if (!listener_) return;
  // The file goes first: a launch that finds no file starts by itself, and one that was already
  // connected is closed without an answer below, which sends it the same way.
  unlink(path_.c_str());
  if (thread_.joinable()) {
    thread_.request_stop();
    const std::uint64_t one = 1;
    (void)!write(wake_.get(), &one, sizeof one);
    thread_.join();
  }
  listener_.reset();
}

void SingleInstanceGuard::serve(OnMessage on_message) {
  std::deque<SecondLaunch> held;
  {
    std::lock_guard lock(mutex_);
    on_message_ = on_message;
    held.swap(held_);
  }
  for (auto& launch : held) on_message(std::move(launch));
}

void SingleInstanceGuard::deliver(SecondLaunch launch) {
  OnMessage on_message;
  {
    std::lock_guard lock(mutex_);
    if (!on_message_) {
      held_.push_back(std::move(launch));
      return;
    }
    on_message = on_message_;
  }
  on_message(std::move(launch));
}

void SingleInstanceGuard::listen_loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      hostlog::warn(kLog, "single-instance : poll a échoué : {}", os_error_text(errno));
      return;
    }
    if (fds[1].revents != 0 || stop.stop_requested()) return;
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
  const Deadline deadline = std::chrono::steady_clock::now() + kPeerDeadline;
  if (auto launch = read_launch(fd, deadline)) deliver(std::move(*launch));
  // Every launch of this user gets the answer, even one whose message is unusable: an instance
  // runs here, so that launch must end rather than start a second one.
  (void)write_all(fd, std::string_view(&kTaken, 1), deadline);
}

}  // namespace framework
