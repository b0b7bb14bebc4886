#include "framework/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <future>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace framework {
namespace {

TEST(SingleInstanceGuard, FirstListensSecondHandsOver) {
  TempDir dir;
  auto first = SingleInstanceGuard::acquire(dir.path(), "app.id", SecondLaunch{});
  ASSERT_TRUE(first);
  ASSERT_NE(*first, nullptr);
  std::promise<SecondLaunch> got;
  (*first)->serve([&got](SecondLaunch l) { got.set_value(std::move(l)); });
  auto second = SingleInstanceGuard::acquire(dir.path(), "app.id",
                                             SecondLaunch{{"a", "é b"}, "/tmp/x"});
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, nullptr);
  auto launch = got.get_future().get();
  EXPECT_EQ(launch.args, (std::vector<std::string>{"a", "é b"}));
  EXPECT_EQ(launch.cwd, "/tmp/x");
}

// A launch while the first instance is still starting (before serve()) is taken at once and
// handed on once serve() comes; a closed guard takes no more launches.
TEST(SingleInstanceGuard, LaunchesAreTakenFromTheStartAndNotAfterClose) {
  TempDir dir;
  auto first = SingleInstanceGuard::acquire(dir.path(), "app.id", SecondLaunch{});
  ASSERT_TRUE(first);
  ASSERT_NE(*first, nullptr);
  auto second = SingleInstanceGuard::acquire(dir.path(), "app.id", SecondLaunch{{"early"}, "/"});
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(*second, nullptr);
  std::vector<std::string> got;
  (*first)->serve([&got](SecondLaunch l) { got.push_back(l.args.at(0)); });
  EXPECT_EQ(got, (std::vector<std::string>{"early"}));

  (*first)->close();
  auto third = SingleInstanceGuard::acquire(dir.path(), "app.id", SecondLaunch{{"late"}, "/"});
  ASSERT_TRUE(third);
  EXPECT_NE(*third, nullptr) << "a launch after close() starts by itself";
  EXPECT_EQ(got.size(), 1u);
}

// Writes `text` to the guard's socket as any process of the user could, and waits for the close.
void send_raw(const std::filesystem::path& socket_path, const std::string& text) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  for (std::size_t sent = 0; sent < text.size();) {
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the guard may stop reading once it refuses
    sent += static_cast<std::size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  char c;
  while (read(fd, &c, 1) > 0) {
  }
  close(fd);
}

TEST(SingleInstanceGuard, ADeepMessageIsRefusedAndTheGuardLives) {
  LogCapture log;
  TempDir dir;
  auto first = SingleInstanceGuard::acquire(dir.path(), "app.id", SecondLaunch{});
  ASSERT_TRUE(first && *first);
  std::promise<SecondLaunch> got;
  (*first)->serve([&got](SecondLaunch l) { got.set_value(std::move(l)); });
  // 800 KB of nesting: copying it would overflow the listener's stack.
  send_raw((*first)->socket_path(),
           R"({"args":)" + std::string(400'000, '[') + std::string(400'000, ']') + R"(,"cwd":"/"})");
  auto second = SingleInstanceGuard::acquire(dir.path(), "app.id", SecondLaunch{{"b"}, "/y"});
  ASSERT_TRUE(second);
  EXPECT_EQ(got.get_future().get().args, std::vector<std::string>{"b"});
  const auto records = log.records();
  EXPECT_NE(std::find(records.begin(), records.end(),
                      "WARN tessaline_pro::framework: single-instance : message refusé : invalid "
                      "value: nesting deeper than 64 levels, expected at most 64 levels"),
            records.end());
}

TEST(SingleInstanceGuard, SocketLeftByADeadInstanceIsTakenOver) {
  TempDir dir;
  {
    // A bound socket that nobody listens on any more, as after a crash.
    const auto path = dir.path() / "app.id.sock";
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  auto guard = SingleInstanceGuard::acquire(dir.path(), "app.id", SecondLaunch{});
  ASSERT_TRUE(guard);
  EXPECT_NE(*guard, nullptr);
}

TEST(SingleInstanceGuard, OtherIdentifiersDoNotMeet) {
  TempDir dir;
  auto a = SingleInstanceGuard::acquire(dir.path(), "app.a", SecondLaunch{});
  auto b = SingleInstanceGuard::acquire(dir.path(), "app.b", SecondLaunch{});
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, nullptr);
  EXPECT_NE(*b, nullptr);
}

}  // namespace
}  // namespace framework
