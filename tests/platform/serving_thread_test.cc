#include "platform/serving_thread.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/panic.h"

namespace {

using namespace std::chrono_literals;

// What `body` reported as a panic when it ended by one, on a thread of its own.
std::optional<std::string> panic_of(const std::function<void()>& body) {
  std::optional<std::string> message;
  std::thread([&] {
    PanicHandler previous = take_panic_hook();
    set_panic_hook([&](const PanicInfo& info) { message = info.message.value_or("?"); });
    const bool ok = catch_panic(body);
    set_panic_hook(std::move(previous));
    if (ok) message.reset();
  }).join();
  return message;
}

struct Primitive {
  const char* name;
  std::function<void()> call;
  const char* primitive;
  const char* detail;
};

// The program's own calls of each blocking primitive, as the wrapped symbols see them.
const Primitive kPrimitives[] = {
    {"open", [] { close(open("/dev/null", O_RDONLY)); }, "a file open", "/dev/null"},
    {"openat", [] { close(openat(AT_FDCWD, "/dev/null", O_RDONLY)); }, "a file open", "/dev/null"},
    {"fopen", [] { fclose(fopen("/dev/null", "r")); }, "a file open", "/dev/null"},
    {"ifstream", [] { std::ifstream in(std::string("/dev/null")); }, "a file open", "/dev/null"},
    {"ofstream", [] { std::ofstream out("/dev/null"); }, "a file open", "/dev/null"},
    {"fsync", [] { (void)fsync(-1); }, "fsync", ""},
    {"waitpid", [] { waitpid(-1, nullptr, 0); }, "waitpid", ""},
    {"connect",
     [] {
       const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
       sockaddr_un address{};
       address.sun_family = AF_UNIX;
       (void)connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
       close(fd);
     },
     "connect", ""},
    {"getpwuid", [] { (void)getpwuid(0); }, "an account lookup", "getpwuid"},
    {"sd_bus_open_system",
     [] {
       sd_bus* bus = nullptr;
       if (sd_bus_open_system(&bus) >= 0) sd_bus_unref(bus);
     },
     "a D-Bus connection", "system bus"},
};

// The checks are built into test builds only.
#ifdef TLP_TEST_BUILD
constexpr bool kChecked = true;
#else
constexpr bool kChecked = false;
#endif

TEST(ServingThread, EachBlockingPrimitiveFailsLoudlyOnAMarkedThreadOnly) {
  if (!kChecked) GTEST_SKIP() << "not a test build";
  for (const auto& p : kPrimitives) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(panic_of(p.call), std::nullopt);
    const auto reported = panic_of([&] {
      const platform::ServingMark mark("the pages' calls");
      p.call();
    });
    ASSERT_TRUE(reported.has_value());
    const std::string detail = *p.detail ? std::string(" (") + p.detail + ")" : "";
    // The first line says what and where; the calls that led there follow.
    EXPECT_EQ(reported->substr(0, reported->find('\n')),
              std::string(p.primitive) +
                  " on the thread 'tlp_unit_tests' that serves the pages' calls" + detail);
    // The mark ends with its scope.
    EXPECT_EQ(panic_of([&] {
                { const platform::ServingMark mark("the pages' calls"); }
                p.call();
              }),
              std::nullopt);
  }
}

// The page-call thread contains its handlers' panics: after one, the thread is still checked.
TEST(ServingThread, AContainedPanicLeavesTheThreadMarked) {
  if (!kChecked) GTEST_SKIP() << "not a test build";
  std::vector<std::string> reports;
  const auto last = panic_of([&] {
    const platform::ServingMark mark("the pages' calls");
    const platform::NoBrowserWaits at_once("init_capture");
    PanicHandler outer = take_panic_hook();
    set_panic_hook([&](const PanicInfo& info) {
      const std::string text = info.message.value_or("?");
      reports.push_back(text.substr(0, text.find('\n')));
    });
    EXPECT_FALSE(catch_panic([] { (void)getpwuid(0); }));
    EXPECT_FALSE(catch_panic([] { (void)platform::browser_wait(10000ms, "Runtime.evaluate"); }));
    set_panic_hook(std::move(outer));
    (void)getpwuid(0);
  });
  EXPECT_EQ(reports,
            (std::vector<std::string>{
                "an account lookup on the thread 'tlp_unit_tests' that serves the pages' calls "
                "(getpwuid)",
                "a DevTools round trip on the thread 'tlp_unit_tests' that serves the page call "
                "init_capture, answered at once (Runtime.evaluate)"}));
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(last->starts_with("an account lookup on the thread")) << *last;
}

TEST(ServingThread, ALookAtChildrenThatDoesNotWaitIsAllowed) {
  EXPECT_EQ(panic_of([] {
              const platform::ServingMark mark("the event loop");
              (void)waitpid(-1, nullptr, WNOHANG);
            }),
            std::nullopt);
}

TEST(ServingThread, ABrowserCallBoundsItsRoundTripsTogether) {
  EXPECT_EQ(platform::browser_wait(10000ms, "Browser.getWindowBounds"), 10000ms);
  const platform::BrowserWaitBound bound(1000ms);
  EXPECT_LE(platform::browser_wait(10000ms, "Browser.getWindowBounds"), 1000ms);
  EXPECT_EQ(platform::browser_wait(5ms, "Browser.getWindowBounds"), 5ms);
  {
    // An inner bound never outlasts the outer one.
    const platform::BrowserWaitBound longer(60000ms);
    EXPECT_LE(platform::browser_wait(10000ms, "Target.activateTarget"), 1000ms);
  }
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(platform::browser_wait(10000ms, "Browser.getWindowBounds"), 0ms);
}

TEST(ServingThread, ACallAnsweredAtOnceMakesNoRoundTrip) {
  if (!kChecked) GTEST_SKIP() << "not a test build";
  const auto reported = panic_of([] {
    const platform::NoBrowserWaits at_once("get_host_state");
    (void)platform::browser_wait(10000ms, "Runtime.evaluate");
  });
  ASSERT_TRUE(reported.has_value());
  EXPECT_NE(reported->find("a DevTools round trip on the thread"), std::string::npos) << *reported;
  EXPECT_NE(reported->find("the page call get_host_state"), std::string::npos) << *reported;
  EXPECT_NE(reported->find("(Runtime.evaluate)\n"), std::string::npos) << *reported;
}

}  // namespace
