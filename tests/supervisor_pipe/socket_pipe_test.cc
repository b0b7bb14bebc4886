#include "supervisor_pipe/socket_pipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/testing/fake_clock.h"
#include "support/temp_dir.h"

using std::chrono::milliseconds;

namespace {

// A socket bound at `path`, listening or not.
UniqueFd bind_socket(const std::filesystem::path& path, bool listening) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  if (listening) {
    EXPECT_EQ(::listen(fd.get(), 4), 0);
  }
  return fd;
}

class SocketPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the pipe folder must belong to root";
  }
  TempDir dir_;
  FakeClock clock_;
};

}  // namespace

TEST_F(SocketPipeTest, ConnectOutcomes) {
  supervisor_pipe::SocketPipeConnector connector({dir_.path(), 0}, clock_);
  EXPECT_EQ(connector.connect("Absent", milliseconds(100)).error().code, ENOENT);
  auto bound = bind_socket(dir_ / "Bound", false);
  EXPECT_EQ(connector.connect("Bound", milliseconds(100)).error().code, ECONNREFUSED);
  auto listening = bind_socket(dir_ / "Listening", true);
  auto pipe = connector.connect("Listening", milliseconds(100));
  ASSERT_TRUE(pipe.has_value()) << pipe.error().text;
  EXPECT_EQ((*pipe)->server_process_id(), static_cast<std::uint32_t>(::getpid()));
}

TEST_F(SocketPipeTest, ServerOfAnotherUidIsRefused) {
  auto listening = bind_socket(dir_ / "Pipe", true);
  supervisor_pipe::SocketPipeConnector connector({dir_.path(), 4242}, clock_);
  auto pipe = connector.connect("Pipe", milliseconds(100));
  ASSERT_FALSE(pipe.has_value());
  EXPECT_EQ(pipe.error().text, "serveur non authentifié (uid 0, attendu 4242)");
}

TEST_F(SocketPipeTest, UnsafeFolderIsRefused) {
  auto listening = bind_socket(dir_ / "Pipe", true);
  supervisor_pipe::SocketPipeConnector connector({dir_.path(), 0}, clock_);
  struct Case {
    std::string_view name;
    mode_t mode;
    uid_t owner;
    bool accepted;
  };
  const Case kCases[] = {
      {"root, 0755", 0755, 0, true},
      {"group-writable", 0775, 0, false},
      {"world-writable", 0757, 0, false},
      {"another owner", 0755, 4242, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(dir_.path().c_str(), c.mode), 0);
    ASSERT_EQ(::chown(dir_.path().c_str(), c.owner, 0), 0);
    auto pipe = connector.connect("Pipe", milliseconds(100));
    EXPECT_EQ(pipe.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_TRUE(pipe.error().text.starts_with("dossier des pipes non sûr"));
    }
  }
  ASSERT_EQ(::chown(dir_.path().c_str(), 0, 0), 0);
}

TEST_F(SocketPipeTest, WaitForAMissingPipePollsUntilTheTimeout) {
  supervisor_pipe::SocketPipeConnector connector({dir_.path(), 0}, clock_);
  connector.wait_for_pipe("Absent", milliseconds(120));
  EXPECT_EQ(clock_.sleeps(), (std::vector{milliseconds(50), milliseconds(50), milliseconds(20)}));
}

TEST_F(SocketPipeTest, WaitEndsWhenThePipeAppears) {
  // A clock whose third pause is when the server creates its pipe.
  struct ServerStartsClock final : Clock {
    FakeClock time;
    std::filesystem::path path;
    UniqueFd server;
    std::uint64_t now_ms() override { return time.now_ms(); }
    std::uint64_t uptime_ms() override { return time.uptime_ms(); }
    void sleep_for(milliseconds d) override {
      time.sleep_for(d);
      if (time.sleeps().size() == 3) server = bind_socket(path, true);
    }
  } clock;
  clock.path = dir_ / "Late";
  supervisor_pipe::SocketPipeConnector connector({dir_.path(), 0}, clock);
  connector.wait_for_pipe("Late", milliseconds(3000));
  EXPECT_EQ(clock.uptime_ms(), 150u);
  EXPECT_TRUE(connector.connect("Late", milliseconds(100)).has_value());
}

TEST_F(SocketPipeTest, WaitForABusyPipeTakesTheWholeTime) {
  auto bound = bind_socket(dir_ / "Busy", false);
  supervisor_pipe::SocketPipeConnector connector({dir_.path(), 0}, clock_);
  connector.wait_for_pipe("Busy", milliseconds(3000));
  EXPECT_EQ(clock_.uptime_ms(), 3000u);
}

TEST_F(SocketPipeTest, ReadGivesUpAtTheLimit) {
  auto listening = bind_socket(dir_ / "Silent", true);
  supervisor_pipe::SocketPipeConnector connector({dir_.path(), 0}, clock_);
  auto pipe = connector.connect("Silent", milliseconds(1));
  ASSERT_TRUE(pipe.has_value());
  char byte;
  auto n = (*pipe)->read_some(&byte, 1);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().code, ETIMEDOUT);
}
