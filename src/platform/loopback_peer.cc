#include "platform/loopback_peer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

std::optional<uid_t> loopback_peer_uid(std::uint32_t peer_address, std::uint16_t peer_port,
                                       std::uint32_t local_address, std::uint16_t local_port) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return std::nullopt;
  // The answer comes at once (the kernel looks the socket up in its hash tables); the bound is
  // for a kernel that would not answer at all.
  const timeval limit{1, 0};
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;  // one socket, not a dump
  query.header.nlmsg_seq = 1;
  query.request.sdiag_family = AF_INET;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = 1u << TCP_ESTABLISHED;
  query.request.id.idiag_sport = htons(peer_port);
  query.request.id.idiag_dport = htons(local_port);
  query.request.id.idiag_src[0] = htonl(peer_address);
  query.request.id.idiag_dst[0] = htonl(local_address);
  query.request.id.idiag_if = 0;
  query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof query)) {
    return std::nullopt;
  }

  alignas(nlmsghdr) char buffer[8192];
  ssize_t got = 0;
  do {
    got = ::recv(fd.get(), buffer, sizeof buffer, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return std::nullopt;
  for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<unsigned>(got));
       h = NLMSG_NEXT(h, got)) {
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;  // an error (ENOENT: no such socket)
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    // The kernel's lookup falls back on a listening socket of the peer's port, and finds closed
    // connections too: only the connected socket with these very endpoints is the peer's.
    if (found->idiag_family != AF_INET || found->idiag_state != TCP_ESTABLISHED ||
        found->id.idiag_sport != htons(peer_port) || found->id.idiag_dport != htons(local_port) ||
        found->id.idiag_src[0] != htonl(peer_address) ||
        found->id.idiag_dst[0] != htonl(local_address)) {
      continue;
    }
    return static_cast<uid_t>(found->idiag_uid);
  }
  return std::nullopt;
}
