// Who is at the other end of a loopback TCP connection: TCP carries no credentials, so the
// connection is looked up in the kernel's socket table (/proc/net/tcp), where the peer's own
// socket is listed with its owner.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

// The uid owning the IPv4 socket bound to `peer_address:peer_port` and connected to
// `local_address:local_port` (addresses and ports in host order); none when the table holds no
// such socket (the peer went, or it is not on this machine's network namespace).
std::optional<uid_t> loopback_peer_uid(std::uint32_t peer_address, std::uint16_t peer_port,
                                       std::uint32_t local_address, std::uint16_t local_port,
                                       std::string_view table = "/proc/net/tcp");
