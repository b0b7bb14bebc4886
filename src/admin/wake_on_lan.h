// Wake-on-LAN: magic packets for other machines of the host's networks, broadcast on every local
// IPv4 network and sent directly to the target's known addresses; and the host's own physical
// MAC and IPv4 addresses, which the pages attach to its registration.
//
// Thread: `wake_send_magic_packet` runs its rounds (with their pauses) on the asynchronous
// runtime's blocking pool; the two listings run on the command thread.
#pragma once

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/invocation.h"
#include "platform/json_codec.h"
#include "platform/result.h"

namespace admin {

inline constexpr std::string_view kWolLog = "tessaline_pro::wol";

using MacAddress = std::array<std::uint8_t, 6>;
using MagicPacket = std::array<std::uint8_t, 102>;

// Six two-digit hexadecimal parts separated by "-" or ":" (mixed allowed), blanks around.
std::optional<MacAddress> parse_mac_address(std::string_view text);
MagicPacket magic_packet(const MacAddress& mac);

// One IPv4 address of a local interface, in host byte order.
struct Ipv4Interface {
  std::uint32_t address = 0;
  std::uint32_t netmask = 0;
  std::optional<std::uint32_t> broadcast;
};
// Every IPv4 address of the machine's interfaces (getifaddrs), in its order; empty on failure.
std::vector<Ipv4Interface> list_ipv4_interfaces();

// The addresses the neighbour table (/proc/net/arp) holds for `mac`, in table order.
std::vector<std::uint32_t> neighbour_addresses(const MacAddress& mac,
                                               const std::filesystem::path& proc = "/proc");

struct WakeResult {
  std::uint32_t packets_sent = 0;
  std::uint64_t target_mac_count = 0;
  bool operator==(const WakeResult&) const = default;
};

struct WakeEnvironment {
  std::vector<Ipv4Interface> interfaces;
  std::filesystem::path proc = "/proc";
  std::function<void(std::chrono::milliseconds)> pause;
};

// What one wake request may ask for: each MAC costs three rounds with their pauses on a thread of
// the blocking pool and a packet per sender and target, and a machine has a few adapters.
inline constexpr std::size_t kMaxWakeMacs = 8;
inline constexpr std::size_t kMaxWakeIps = 16;

// Three rounds per valid MAC: every broadcast sender to its target, then every unicast target
// from the general sender; 500 ms between rounds. Only the first kMaxWakeMacs MAC texts and the
// first kMaxWakeIps IP texts are used; the rest are logged. `target_mac_count` counts every MAC
// text received.
Result<WakeResult> send_magic_packets(const std::vector<std::string>& macs,
                                      const std::vector<std::string>& ips,
                                      const WakeEnvironment& env);

// Physical interfaces (those with a "device" link under /sys/class/net) whose operstate is "up",
// their addresses as "aa:bb:cc:dd:ee:ff", at most 8, never all zeros.
std::vector<std::string> local_macs(const std::filesystem::path& sys = "/sys");
// The IPv4 addresses of `interfaces` in dotted form, without 127.x and 169.254.x, at most 8.
std::vector<std::string> local_ips(const std::vector<Ipv4Interface>& interfaces);

void wake_send_magic_packet(framework::Invocation inv);
void wake_get_local_macs(framework::Invocation inv);
void wake_get_local_ips(framework::Invocation inv);

}  // namespace admin

template <>
struct jsonio::Struct<admin::WakeResult> {
  using S = admin::WakeResult;
  static constexpr std::string_view kName = "WakeResult";
  static constexpr auto kFields = std::tuple{field("packets_sent", &S::packets_sent),
                                             field("target_mac_count", &S::target_mac_count)};
};
