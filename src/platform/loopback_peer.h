// Who is at the other end of a loopback TCP connection: TCP carries no credentials, so the peer's
// own socket is looked up in the kernel by its exact endpoints (a sock_diag netlink query for that
// one socket), and its owner read from the answer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

// The uid owning the connected IPv4 socket bound to `peer_address:peer_port` and connected to
// `local_address:local_port` (addresses and ports in host order); none when the kernel holds no
// such socket in the connected state (the peer went or closed, or it is not on this network
// namespace). Another socket the kernel may answer with (one listening on the peer's port, a
// closed one whose owner would read as root) never counts.
std::optional<uid_t> loopback_peer_uid(std::uint32_t peer_address, std::uint16_t peer_port,
                                       std::uint32_t local_address, std::uint16_t local_port);
