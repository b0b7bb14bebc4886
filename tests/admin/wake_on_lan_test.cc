#include "admin/wake_on_lan.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <thread>

#include "platform/unique_fd.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using namespace admin;
using ::testing::Contains;

constexpr MacAddress kMac = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

TEST(WakeOnLan, MacTexts) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case kCases[] = {
      {"AA-BB-CC-DD-EE-FF", true},  {"aa:bb:cc:dd:ee:ff", true},
      {" aa-bb:cc-dd:ee-ff\t", true}, {"+a:bb:cc:dd:ee:ff", true},
      {"aabbccddeeff", false},      {"aa:bb:cc:dd:ee", false},
      {"aa:bb:cc:dd:ee:ff:", false}, {"aa:bb:cc:dd:ee:f", false},
      {"aa:bb:cc:dd:ee:fg", false}, {"aa::bb:cc:dd:ee", false},
      {"", false},                  {"aa bb cc dd ee ff", false},
  };
  for (const auto& c : kCases) {
    const auto mac = parse_mac_address(c.text);
    EXPECT_EQ(mac.has_value(), c.valid) << c.text;
    if (mac && c.text[0] != '+') {
      EXPECT_EQ(*mac, kMac) << c.text;
    }
  }
}

TEST(WakeOnLan, PacketIsSixFfThenTheMacSixteenTimes) {
  const auto p = magic_packet(kMac);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p[i], 0xFF);
  for (int i = 6; i < 102; ++i) EXPECT_EQ(p[i], kMac[(i - 6) % 6]) << i;
}

TEST(WakeOnLan, NeighbourTableAndLocalAddresses) {
  TempDir root;
  fs::create_directories(root / "proc/net");
  write_file(root / "proc/net/arp",
             "IP address       HW type     Flags       HW address            Mask     Device\n"
             "192.168.1.20     0x1         0x2         AA:BB:CC:DD:EE:FF     *        eth0\n"
             "192.168.1.21     0x1         0x2         00:11:22:33:44:55     *        eth0\n"
             "10.0.0.7         0x1         0x2         aa:bb:cc:dd:ee:ff     *        wlan0\n"
             "192.168.1.20     0x1         0x2         aa:bb:cc:dd:ee:ff     *        wlan0\n");
  EXPECT_EQ(neighbour_addresses(kMac, root / "proc"),
            (std::vector<std::uint32_t>{0xC0A80114, 0x0A000007}));

  const fs::path net = root / "sys/class/net";
  auto iface = [&](const std::string& name, const std::string& mac, const std::string& state,
                   bool device) {
    fs::create_directories(net / name);
    write_file(net / name / "address", mac + "\n");
    write_file(net / name / "operstate", state + "\n");
    if (device) fs::create_directories(net / name / "device");
  };
  iface("eth0", "00:15:5D:0A:0B:0C", "up", true);
  iface("eth1", "00:15:5d:0a:0b:0d", "down", true);
  iface("lo", "00:00:00:00:00:00", "unknown", false);
  iface("veth0", "02:42:ac:11:00:02", "up", false);
  iface("wwan0", "00:00:00:00:00:00", "up", true);
  for (int i = 0; i < 9; ++i) iface("x" + std::to_string(i), "00:00:00:00:01:0" + std::to_string(i), "up", true);
  const auto macs = local_macs(root / "sys");
  ASSERT_EQ(macs.size(), 8u);
  EXPECT_EQ(macs[0], "00:15:5d:0a:0b:0c");
  EXPECT_EQ(macs[7], "00:00:00:00:01:06");

  std::vector<Ipv4Interface> interfaces = {{0x7F000001, 0xFF000000, {}},
                                           {0xA9FE0304, 0xFFFF0000, {}},
                                           {0xC0A80105, 0xFFFFFF00, 0xC0A801FF},
                                           {0xC0A80105, 0xFFFFFF00, {}}};
  for (std::uint32_t i = 1; i <= 9; ++i) interfaces.push_back({0x0A000000 + i, 0xFF000000, {}});
  const auto ips = local_ips(interfaces);
  ASSERT_EQ(ips.size(), 8u);
  EXPECT_EQ(ips[0], "192.168.1.5");
  EXPECT_EQ(ips[1], "10.0.0.1");
}

TEST(WakeOnLan, RefusalsBeforeAnyPacket) {
  const WakeEnvironment env{{}, "/nonexistent", [](auto) {}};
  EXPECT_EQ(send_magic_packets({}, {"10.0.0.5"}, env).error().text, "no MAC provided");
}

// One request does a bounded work: the MACs and addresses past the bound are logged, not woken.
TEST(WakeOnLan, ThoseBeyondTheBoundAreLogged) {
  const WakeEnvironment env{{}, "/nonexistent", [](auto) {}};
  LogCapture log;
  std::vector<std::string> macs(kMaxWakeMacs, "aa:bb:cc:dd:ee:ff");
  macs.push_back("aa:bb:cc:dd:ee:09");
  std::vector<std::string> ips(kMaxWakeIps, "10.0.0.5");
  ips.push_back("10.0.0.17");
  ips.push_back("10.0.0.18");
  (void)send_magic_packets(macs, ips, env);
  EXPECT_THAT(log.records(),
              Contains("WARN tessaline_pro::wol: WoL: 1 MAC(s) au-delà des 8 premières non "
                       "réveillée(s) : aa:bb:cc:dd:ee:09"));
  EXPECT_THAT(log.records(),
              Contains("WARN tessaline_pro::wol: WoL: 2 IP(s) au-delà des 16 premières non "
                       "utilisée(s) : 10.0.0.17, 10.0.0.18"));
}

// Runs `body` in a child process inside a network namespace of its own with two veth interfaces
// (10.9.1.1/24 and 10.9.2.1/24), a default route (which the limited broadcast of the general
// sender needs, as on a connected machine) and the loopback; its exit code is the child's answer.
int in_test_namespace(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(200);
    const char* setup =
        "ip link set lo up && ip link add tlpv1 type veth peer name tlpv2 && "
        "ip addr add 10.9.1.1/24 brd + dev tlpv1 && ip addr add 10.9.2.1/24 brd + dev tlpv2 && "
        "ip link set tlpv1 up && ip link set tlpv2 up && ip route add default dev tlpv1";
    if (std::system(setup) != 0) ::_exit(201);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST(WakeOnLan, PacketsInsideATestNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
  struct Case {
    const char* name;
    std::vector<std::string> macs;
    std::vector<std::string> ips;
    int want;  // packets sent; 0 for the no-packet error
    int woken = 1;  // valid MACs sent to
  };
  std::vector<std::string> nine_macs;
  for (int i = 1; i <= 9; ++i) nine_macs.push_back("aa:bb:cc:dd:ee:0" + std::to_string(i));
  std::vector<std::string> seventeen_ips;
  for (int i = 10; i <= 26; ++i) seventeen_ips.push_back("10.9.1." + std::to_string(i));
  const Case kCases[] = {
      // The first 8 MACs and 16 addresses of a longer list are used.
      {"nine MACs", nine_macs, {}, 8 * 9, 8},
      {"seventeen unicast targets", {"aa:bb:cc:dd:ee:ff"}, seventeen_ips, 9 + 3 * 16},
      {"two interfaces and the general sender", {"aa:bb:cc:dd:ee:ff"}, {}, 9},
      {"a unicast target, loopback skipped", {"aa:bb:cc:dd:ee:ff"}, {"10.9.1.20", "127.0.0.1"}, 12},
      {"the same target twice, trimmed; others skipped",
       {"AA-BB-CC-DD-EE-FF"},
       {" 10.9.1.20 ", "10.9.1.20", "10.0.0.5/24", "::1", "169.254.3.4"},
       12},
      {"an invalid MAC beside a valid one", {"nope", "aa:bb:cc:dd:ee:ff"}, {}, 9},
      {"only invalid MACs", {"nope", "aa:bb:cc:dd:ee"}, {}, 0},
  };
  for (const auto& c : kCases) {
    const int got = in_test_namespace([&] {
      int pauses = 0;
      const WakeEnvironment env{list_ipv4_interfaces(), "/nonexistent", [&](auto d) {
                                  if (d == std::chrono::milliseconds(500)) ++pauses;
                                }};
      auto r = send_magic_packets(c.macs, c.ips, env);
      if (!r) return r.error().text == "no packet sent (all MACs invalid or socket error)" ? 0 : 150;
      if (r->target_mac_count != c.macs.size()) return 151;
      if (pauses != 2 * c.woken) return 152;
      return static_cast<int>(r->packets_sent);
    });
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// The packets arrive: the sender's namespace is linked by a veth pair to a listener's namespace of
// its own (10.9.1.1/24 and 10.9.1.2/24, the sender's default route on its end), where a socket on
// UDP port 9 collects what crosses the link. Every send that succeeded arrives there, each
// packet the magic packet of its MAC.
TEST(WakeOnLan, MagicPacketsArriveOnTheOtherSideOfTheLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
  const std::vector<std::string> macs = {"aa:bb:cc:dd:ee:01", "02-00-5E-10-00-02"};
  const int code = in_test_namespace([&]() -> int {
    // The listener: a thread of its own network namespace, the veth's other end moved into it.
    std::promise<pid_t> joined;
    std::promise<bool> moved;  // tlpv2 is in the listener's namespace
    std::promise<bool> listening;
    std::promise<int> expected;
    std::vector<std::string> received;
    std::map<std::string, int> destinations;  // packets per destination address
    std::thread listener([&] {
      if (::unshare(CLONE_NEWNET) != 0) return joined.set_value(-1);
      joined.set_value(static_cast<pid_t>(::gettid()));
      auto want = expected.get_future();
      if (!moved.get_future().get()) return listening.set_value(false);
      if (std::system("ip link set lo up && ip link set tlpv2 up && "
                      "ip addr add 10.9.1.2/24 brd + dev tlpv2") != 0) {
        return listening.set_value(false);
      }
      UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      sockaddr_in any{};
      any.sin_family = AF_INET;
      any.sin_port = htons(9);
      const int on = 1;
      if (!fd || ::setsockopt(fd.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
          ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        return listening.set_value(false);
      }
      listening.set_value(true);
      const int count = want.get();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (static_cast<int>(received.size()) < count &&
             std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[512];
        alignas(cmsghdr) char control[256];
        iovec io{buf, sizeof buf};
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(fd.get(), &m, 0);
        if (got < 0) continue;
        received.emplace_back(buf, static_cast<std::size_t>(got));
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
          if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
          const auto* info = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c));
          char text[INET_ADDRSTRLEN] = {};
          ::inet_ntop(AF_INET, &info->ipi_addr, text, sizeof text);
          ++destinations[text];
        }
      }
    });
    const pid_t tid = joined.get_future().get();
    bool ready = tid > 0 && std::system(("ip link set tlpv2 netns " + std::to_string(tid)).c_str()) == 0;
    moved.set_value(ready);
    if (!ready) {
      expected.set_value(0);
      listener.join();
      return 160;
    }
    // tlpv2's address and route are gone with the move: the sender has tlpv1 alone.
    if (!listening.get_future().get()) {
      expected.set_value(0);
      listener.join();
      return 161;
    }
    const WakeEnvironment env{list_ipv4_interfaces(), "/nonexistent", [](auto) {}};
    const auto r = send_magic_packets(macs, {"10.9.1.2"}, env);
    expected.set_value(r ? static_cast<int>(r->packets_sent) : 0);
    listener.join();
    if (!r) return 162;
    // Per MAC and round: tlpv1's broadcast, the general sender's, the unicast to the listener.
    if (r->packets_sent != 18) return 163;
    if (received.size() != r->packets_sent) {
      std::fprintf(stderr, "received %zu of %u packets:", received.size(), r->packets_sent);
      for (const auto& [to, n] : destinations) std::fprintf(stderr, " %s x%d", to.c_str(), n);
      std::fprintf(stderr, "\n");
      return 164;
    }
    for (const auto& text : macs) {
      const auto packet = magic_packet(*parse_mac_address(text));
      const std::string bytes(packet.begin(), packet.end());
      if (std::ranges::count(received, bytes) != 9) return 165;
    }
    return 0;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
