// The secure-frame reader over real Unix sockets, against a server the test plays.
#include "capture/secure_frame_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "capture/testing/fake_monotonic_clock.h"
#include "platform/named_thread.h"
#include "platform/testing/fake_clock.h"
#include "supervisor_pipe/frame.h"
#include "supervisor_pipe/socket_pipe.h"
#include "supervisor_pipe/supervisor_names.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace capture {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kCap = 64;

class RecordingSecureFrameSink final : public SecureFrameSink {
 public:
  void store(std::vector<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
             Instant) override {
    events.push_back(fmt::format("store {}x{} {} bytes of {}", width, height, pixels.size(),
                                 pixels.empty() ? 0 : pixels.front()));
  }
  void clear() override { events.push_back("clear"); }
  std::vector<std::string> events;
};

std::string header(std::string_view magic, std::uint32_t width, std::uint32_t height,
                   std::uint32_t length) {
  std::string out(magic);
  supervisor_pipe::append_u32(out, width);
  supervisor_pipe::append_u32(out, height);
  supervisor_pipe::append_u32(out, length);
  return out;
}

std::string frame_bytes(std::uint32_t width, std::uint32_t height, char fill) {
  return header("TLPS", width, height, width * height * 4) + std::string(width * height * 4, fill);
}

// Serves one connection: writes `bytes`, then closes.
class OneShotServer {
 public:
  OneShotServer(const std::filesystem::path& path, std::string bytes)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_.get(), 1), 0);
    thread_ = NamedThread("test-tlps", [this, bytes = std::move(bytes)](std::stop_token) {
      UniqueFd client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) return;
      for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(client.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
    });
  }

 private:
  UniqueFd fd_;
  NamedThread thread_;  // declared after the socket it accepts on, so it ends first
};

TEST(SecureFrameReader, KeepsWellFormedFramesAndDropsTheHeldOneWhenTheStreamEnds) {
  const std::string kConnected =
      "INFO tessaline_pro::secure_pipe::imp: secure_pipe: connecté au pipe du bureau sécurisé";
  struct Case {
    std::string_view name;
    std::optional<std::string> served;  // nothing: no server
    uid_t expected_uid_offset = 0;
    std::vector<std::string> events;
    std::vector<std::chrono::milliseconds> waits;
    bool connected = true;
  };
  const Case kCases[] = {
      {"two frames, then the end", frame_bytes(2, 1, 7) + frame_bytes(1, 1, 9), 0,
       {"store 2x1 8 bytes of 7", "store 1x1 4 bytes of 9", "clear"}, {500ms}},
      {"a payload of exactly the cap",
       header("TLPS", 4, 4, kCap) + std::string(kCap, 'a'), 0,
       {"store 4x4 64 bytes of 97", "clear"}, {500ms}},
      {"a payload one above the cap", header("TLPS", 4, 4, kCap + 1) + std::string(kCap + 1, 'a'),
       0, {"clear"}, {500ms}},
      {"a length of 0", frame_bytes(1, 1, 3) + header("TLPS", 0, 0, 0), 0,
       {"store 1x1 4 bytes of 3", "clear"}, {500ms}},
      {"a wrong magic", header("TLPX", 1, 1, 4) + std::string(4, 'a'), 0, {"clear"}, {500ms}},
      {"closed in the middle of a payload", header("TLPS", 4, 4, 64) + std::string(10, 'a'), 0,
       {"clear"}, {500ms}},
      {"widths and heights are not checked against the length",
       header("TLPS", 100, 100, 4) + std::string(4, 'b'), 0, {"store 100x100 4 bytes of 98", "clear"},
       {500ms}},
      {"no server: try again in a second", std::nullopt, 0, {}, {1000ms}, false},
      {"a server of another uid is refused", std::string(frame_bytes(1, 1, 1)), 1, {}, {1000ms},
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::optional<OneShotServer> server;
    if (c.served) server.emplace(dir / std::string(supervisor_pipe::kSecureFramesPipe), *c.served);
    FakeClock clock;
    FakeMonotonicClock monotonic;
    supervisor_pipe::SocketPipeConnector connector(
        {dir.path(), ::geteuid() + c.expected_uid_offset}, clock);
    RecordingSecureFrameSink sink;
    SecureFrameReader reader(connector, sink, clock, monotonic, {kCap});
    LogCapture log;
    reader.run_once();
    EXPECT_EQ(sink.events, c.events);
    EXPECT_EQ(clock.sleeps(), c.waits);
    EXPECT_EQ(log.records(), c.connected ? std::vector<std::string>{kConnected}
                                         : std::vector<std::string>{});
  }
}

TEST(SecureFrameSlot, AFrameIsFreshForHalfASecond) {
  SecureFrameSlot slot;
  const Instant t0{std::chrono::seconds(100)};
  EXPECT_FALSE(slot.fresh(t0));
  slot.store({1, 2, 3, 4}, 1, 1, t0);
  ASSERT_TRUE(slot.fresh(t0 + 500ms));
  EXPECT_EQ(*slot.fresh(t0)->pixels, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_FALSE(slot.fresh(t0 + 500ms + 1ns));
  slot.store({5, 6, 7, 8}, 1, 1, t0 + 1s);
  slot.clear();
  EXPECT_FALSE(slot.fresh(t0 + 1s));
}

}  // namespace
}  // namespace capture
