#include "admin/wake_on_lan.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "command/args.h"
#include "command/reply.h"
#include "platform/log.h"
#include "platform/unique_fd.h"

namespace fs = std::filesystem;

namespace admin {
namespace {

constexpr std::uint16_t kWolPort = 9;
constexpr int kRounds = 3;
constexpr std::chrono::milliseconds kRoundPause{500};
constexpr std::size_t kMaxListed = 8;

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto start = s.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return {};
  return s.substr(start, s.find_last_not_of(kBlanks) - start + 1);
}

std::optional<std::uint8_t> hex_byte(std::string_view part) {
  if (part.size() != 2) return std::nullopt;
  // The reader also takes "+" and one digit, as the number reader of the original tools does.
  if (part[0] == '+') part.remove_prefix(1);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value, 16);
  if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

std::string ipv4_text(std::uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  const std::string copy(text);
  in_addr a{};
  if (::inet_pton(AF_INET, copy.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

std::string mac_text(const MacAddress& mac, char separator) {
  return fmt::format("{:02x}{}{:02x}{}{:02x}{}{:02x}{}{:02x}{}{:02x}", mac[0], separator, mac[1],
                     separator, mac[2], separator, mac[3], separator, mac[4], separator, mac[5]);
}

// A UDP socket with broadcast on, bound to `address` (host order) with a system-chosen port.
UniqueFd broadcast_socket(std::uint32_t address) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(address);
  const int on = 1;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    return UniqueFd();
  }
  return fd;
}

bool send_to(const UniqueFd& fd, std::uint32_t target, const MagicPacket& packet) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kWolPort);
  to.sin_addr.s_addr = htonl(target);
  return ::sendto(fd.get(), packet.data(), packet.size(), MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(packet.size());
}

struct Sender {
  UniqueFd socket;
  std::uint32_t target = 0;
};

std::vector<std::uint32_t> unicast_targets(const std::vector<std::string>& ips,
                                           const std::vector<std::uint32_t>& neighbours) {
  std::vector<std::uint32_t> out;
  for (const auto& text : ips) {
    const auto a = parse_ipv4(trim(text));
    if (!a || (*a >> 24) == 127 || (*a >> 16) == 0xA9FE || *a == 0 || *a == 0xFFFFFFFF) continue;
    if (std::ranges::find(out, *a) == out.end()) out.push_back(*a);
  }
  for (auto a : neighbours) {
    if (std::ranges::find(out, a) == out.end()) out.push_back(a);
  }
  return out;
}

}  // namespace

std::optional<MacAddress> parse_mac_address(std::string_view text) {
  text = trim(text);
  MacAddress mac{};
  for (std::size_t i = 0; i < mac.size(); ++i) {
    const auto end = std::min(text.find_first_of("-:"), text.size());
    const auto byte = hex_byte(text.substr(0, end));
    if (!byte) return std::nullopt;
    mac[i] = *byte;
    const bool last = i + 1 == mac.size();
    if (last != (end == text.size())) return std::nullopt;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return mac;
}

MagicPacket magic_packet(const MacAddress& mac) {
  MagicPacket p{};
  std::fill_n(p.begin(), 6, std::uint8_t{0xFF});
  for (std::size_t i = 0; i < 16; ++i) std::ranges::copy(mac, p.begin() + 6 + i * 6);
  return p;
}

std::vector<Ipv4Interface> list_ipv4_interfaces() {
  std::vector<Ipv4Interface> out;
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return out;
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);
  for (const ifaddrs* i = raw; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    auto v4 = [](const sockaddr* a) {
      return ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr);
    };
    Ipv4Interface entry;
    entry.address = v4(i->ifa_addr);
    entry.netmask = i->ifa_netmask ? v4(i->ifa_netmask) : 0;
    if ((i->ifa_flags & IFF_BROADCAST) != 0 && i->ifa_broadaddr != nullptr) {
      entry.broadcast = v4(i->ifa_broadaddr);
    }
    out.push_back(entry);
  }
  return out;
}

std::vector<std::uint32_t> neighbour_addresses(const MacAddress& mac, const fs::path& proc) {
  // "IP address  HW type  Flags  HW address  Mask  Device", one neighbour a line.
  std::vector<std::uint32_t> out;
  const std::string wanted = mac_text(mac, ':');
  std::istringstream table(read_text(proc / "net" / "arp"));
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string ip, type, flags, hw;
    if (!(fields >> ip >> type >> flags >> hw)) continue;
    std::ranges::transform(hw, hw.begin(), [](unsigned char c) { return std::tolower(c); });
    if (hw != wanted) continue;
    const auto a = parse_ipv4(ip);
    if (a && std::ranges::find(out, *a) == out.end()) out.push_back(*a);
  }
  return out;
}

Result<WakeResult> send_magic_packets(const std::vector<std::string>& all_macs,
                                      const std::vector<std::string>& all_ips,
                                      const WakeEnvironment& env) {
  if (all_macs.empty()) return fail("no MAC provided");
  // A bound on the work of one request, not a refusal of the list: the first ones are woken.
  const auto first = [](const std::vector<std::string>& list, std::size_t bound) {
    return std::vector<std::string>(list.begin(),
                                    list.begin() + static_cast<std::ptrdiff_t>(std::min(list.size(), bound)));
  };
  const std::vector<std::string> macs = first(all_macs, kMaxWakeMacs);
  const std::vector<std::string> ips = first(all_ips, kMaxWakeIps);
  if (all_macs.size() > macs.size()) {
    hostlog::warn(kWolLog, "WoL: {} MAC(s) au-delà des {} premières non réveillée(s) : {}",
                  all_macs.size() - macs.size(), kMaxWakeMacs,
                  fmt::join(all_macs.begin() + static_cast<std::ptrdiff_t>(macs.size()),
                            all_macs.end(), ", "));
  }
  if (all_ips.size() > ips.size()) {
    hostlog::warn(kWolLog, "WoL: {} IP(s) au-delà des {} premières non utilisée(s) : {}",
                  all_ips.size() - ips.size(), kMaxWakeIps,
                  fmt::join(all_ips.begin() + static_cast<std::ptrdiff_t>(ips.size()), all_ips.end(),
                            ", "));
  }
  std::vector<Sender> senders;
  for (const auto& i : env.interfaces) {
    if ((i.address >> 24) == 127) continue;
    auto socket = broadcast_socket(i.address);
    if (!socket) continue;
    senders.push_back({std::move(socket), i.broadcast.value_or(i.address | ~i.netmask)});
  }
  if (auto general = broadcast_socket(INADDR_ANY)) {
    senders.push_back({std::move(general), INADDR_BROADCAST});
  }
  if (senders.empty()) return fail("bind: no usable network interface");
  hostlog::info(kWolLog, "WoL: {} MAC(s), {} IP(s) serveur, {} émetteur(s) broadcast", macs.size(),
                ips.size(), senders.size());

  std::uint32_t count = 0;
  for (const auto& text : macs) {
    const auto mac = parse_mac_address(text);
    if (!mac) {
      hostlog::warn(kWolLog, "WoL: MAC invalide ignorée: {}", text);
      continue;
    }
    const auto packet = magic_packet(*mac);
    const auto targets = unicast_targets(ips, neighbour_addresses(*mac, env.proc));
    std::vector<std::string> shown;
    for (auto a : targets) shown.push_back(ipv4_text(a));
    hostlog::info(kWolLog, "WoL: MAC {} → unicast vers [{}] (+ broadcasts sur {} interface(s))",
                  text, fmt::join(shown, ", "), senders.size());
    for (int round = 0; round < kRounds; ++round) {
      if (round > 0) env.pause(kRoundPause);
      for (const auto& s : senders) count += send_to(s.socket, s.target, packet) ? 1 : 0;
      for (auto a : targets) count += send_to(senders.back().socket, a, packet) ? 1 : 0;
    }
  }
  if (count == 0) return fail("no packet sent (all MACs invalid or socket error)");
  hostlog::info(kWolLog, "WoL: {} paquet(s) magique(s) envoyé(s)", count);
  return WakeResult{count, all_macs.size()};
}

std::vector<std::string> local_macs(const fs::path& sys) {
  std::vector<std::string> out;
  std::vector<fs::path> interfaces;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(sys / "class" / "net", ec)) {
    interfaces.push_back(entry.path());
  }
  std::ranges::sort(interfaces);
  for (const auto& dir : interfaces) {
    if (out.size() == kMaxListed) break;
    // Virtual interfaces (bridges, veth, tunnels, loopback) have no device behind them.
    if (!fs::exists(dir / "device", ec)) continue;
    if (trim(read_text(dir / "operstate")) != "up") continue;
    const auto mac = parse_mac_address(read_text(dir / "address"));
    if (!mac || *mac == MacAddress{}) continue;
    std::string text = mac_text(*mac, ':');
    if (std::ranges::find(out, text) == out.end()) out.push_back(std::move(text));
  }
  return out;
}

std::vector<std::string> local_ips(const std::vector<Ipv4Interface>& interfaces) {
  std::vector<std::string> out;
  for (const auto& i : interfaces) {
    if (out.size() == kMaxListed) break;
    if ((i.address >> 24) == 127 || (i.address >> 16) == 0xA9FE) continue;
    std::string text = ipv4_text(i.address);
    if (std::ranges::find(out, text) == out.end()) out.push_back(std::move(text));
  }
  return out;
}

void wake_send_magic_packet(framework::Invocation inv) {
  command::Args args(inv);
  auto macs = args.required<std::vector<std::string>>("macs");
  if (!macs) return;
  auto ips = args.optional<std::vector<std::string>>("ips");
  if (!ips) return;
  const WakeEnvironment env{list_ipv4_interfaces(), "/proc",
                            [](auto d) { std::this_thread::sleep_for(d); }};
  command::reply(inv, send_magic_packets(*macs, ips->value_or(std::vector<std::string>{}), env));
}

void wake_get_local_macs(framework::Invocation inv) { command::reply(inv, local_macs()); }

void wake_get_local_ips(framework::Invocation inv) {
  command::reply(inv, local_ips(list_ipv4_interfaces()));
}

}  // namespace admin
