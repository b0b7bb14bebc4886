#include "platform/loopback_peer.h"

#include <arpa/inet.h>

#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The table's form of an endpoint: the address as the kernel's 32-bit word in network order,
// printed as a native integer, then the port ("0100007F:1F90" on a little-endian machine).
std::string endpoint(std::uint32_t address, std::uint16_t port) {
  return fmt::format("{:08X}:{:04X}", htonl(address), port);
}

}  // namespace

std::optional<uid_t> loopback_peer_uid(std::uint32_t peer_address, std::uint16_t peer_port,
                                       std::uint32_t local_address, std::uint16_t local_port,
                                       std::string_view table) {
  std::ifstream in{std::string(table)};
  if (!in) return std::nullopt;
  const std::string peer = endpoint(peer_address, peer_port);
  const std::string local = endpoint(local_address, local_port);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    std::istringstream fields(line);
    std::string slot, from, to, state, queues, timer, retransmits, uid;
    if (!(fields >> slot >> from >> to >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (from != peer || to != local) continue;
    uid_t value = 0;
    const auto [end, ec] = std::from_chars(uid.data(), uid.data() + uid.size(), value);
    if (ec != std::errc() || end != uid.data() + uid.size()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}
