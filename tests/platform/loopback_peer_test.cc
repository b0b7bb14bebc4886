// The peer's account of a loopback connection, from the kernel's entry for that one socket: the
// connected socket with those very endpoints counts, and nothing else the kernel may answer with
// (a socket listening on the peer's port, a connection already closed, endpoints one off).
#include "platform/loopback_peer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "platform/unique_fd.h"

namespace {

struct Endpoint {
  std::uint32_t address = 0;  // host order
  std::uint16_t port = 0;
};

Endpoint local_of(int fd) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length), 0);
  return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

UniqueFd listening() {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(listen(fd.get(), 8), 0);
  return fd;
}

UniqueFd connect_to(const Endpoint& to) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(to.address);
  a.sin_port = htons(to.port);
  EXPECT_EQ(connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  return fd;
}

TEST(LoopbackPeerTest, OnlyTheConnectedSocketWithTheseVeryEndpointsNamesItsOwner) {
  UniqueFd server = listening();
  const Endpoint at = local_of(server.get());
  UniqueFd client = connect_to(at);
  UniqueFd accepted(accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  const Endpoint peer = local_of(client.get());

  struct Case {
    const char* name;
    Endpoint peer;
    Endpoint local;
    std::optional<uid_t> uid;
  };
  const Case cases[] = {
      {"the peer's socket", peer, at, geteuid()},
      {"the peer's port one off", {peer.address, static_cast<std::uint16_t>(peer.port + 1)}, at,
       std::nullopt},
      {"the listener's port one off", peer, {at.address, static_cast<std::uint16_t>(at.port + 1)},
       std::nullopt},
      {"another loopback address", {peer.address + 1, peer.port}, at, std::nullopt},
      // No connection has these endpoints: the kernel's lookup falls back on the socket
      // listening on the peer's port.
      {"a listening socket on the peer's port", at, {peer.address, 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loopback_peer_uid(c.peer.address, c.peer.port, c.local.address, c.local.port), c.uid)
        << c.name;
  }

  // Once the peer closed, its socket lingers closing (owned by nobody, read as root): not a peer.
  client.reset();
  EXPECT_EQ(loopback_peer_uid(peer.address, peer.port, at.address, at.port), std::nullopt)
      << "a connection its peer closed";
  accepted.reset();
  EXPECT_EQ(loopback_peer_uid(peer.address, peer.port, at.address, at.port), std::nullopt)
      << "a connection closed on both sides";
}

TEST(LoopbackPeerTest, ASocketOfAnotherAccountNamesThatAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a socket as another account";
  UniqueFd server = listening();
  const Endpoint at = local_of(server.get());
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  int hold[2];
  ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    close(hold[1]);
    // The socket is made after the account changed: it is the other account's.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    UniqueFd fd = connect_to(at);
    const char c = fd ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(3);
    char wait = 0;
    (void)!read(hold[0], &wait, 1);  // until the parent has looked
    _exit(0);
  }
  close(ready[1]);
  close(hold[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  sockaddr_in from{};
  socklen_t length = sizeof from;
  UniqueFd accepted(accept4(server.get(), reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(loopback_peer_uid(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), at.address, at.port),
            std::optional<uid_t>(65534));
  close(hold[1]);
  close(ready[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
