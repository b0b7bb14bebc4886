#include "shell/orphaned_webviews.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace shell {
namespace {

TEST(OrphanedWebviews, KillSet) {
  const std::vector<ProcessEntry> snapshot = {
      {"systemd", 1, 0}, {"tessaline-fieldassist", 50, 1}, {"bash", 60, 1}};
  struct Case {
    std::string_view name;
    std::vector<OrphanCandidate> candidates;
    std::vector<std::uint32_t> want;
  };
  const Case kCases[] = {
      {"tree of a dead run", {{10, 1}, {11, 10}, {12, 11}, {13, 10}}, {10, 11, 13, 12}},
      {"browser of a living instance spared", {{20, 50}, {21, 20}}, {}},
      {"parent missing from the snapshot", {{30, 999}, {31, 30}}, {30, 31}},
      {"child listed before its root", {{41, 40}, {40, 60}}, {40, 41}},
      {"none", {}, {}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(select_kill_set(c.candidates, snapshot, "tessaline-fieldassist"), c.want) << c.name;
  }
}

// The clean-up knows this application's browsers by the profile folder in their command line.
// sleep would refuse a --user-data-dir switch and end at once, so the folder travels in the
// stand-in's argv[0], which sleep leaves alone. The tests' application has an identifier of its
// own: the real program's browsers, of instances running beside the tests, are not theirs to end.
const std::string kTestIdentifier = "tlp-orphan-test-" + std::to_string(getpid());
const std::string kProfileArgv0 =
    "/home/u/.local/share/" + kTestIdentifier + "/EBWebView/chromium";

// A browser stand-in (a copy of sleep named chromium) left behind by a parent that is gone.
TEST(OrphanedWebviews, EndsALeftoverBrowserOfThisApplication) {
  TempDir dir;
  const auto fake = dir / "chromium";
  std::filesystem::copy_file("/bin/sleep", fake);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t middle = fork();
  if (middle == 0) {
    const pid_t browser = fork();
    if (browser == 0) {
      execl(fake.c_str(), kProfileArgv0.c_str(), "600", nullptr);
      _exit(127);
    }
    (void)!write(ready[1], &browser, sizeof browser);
    _exit(0);
  }
  pid_t browser = 0;
  ASSERT_EQ(read(ready[0], &browser, sizeof browser), static_cast<ssize_t>(sizeof browser));
  waitpid(middle, nullptr, 0);
  // Wait until the exec has happened.
  for (int i = 0; i < 200; ++i) {
    std::error_code ec;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(browser) + "/exe", ec) == fake) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  kill_orphaned_webviews(kProcRoot, kTestIdentifier);

  EXPECT_NE(kill(browser, 0) == 0 &&
                std::filesystem::exists("/proc/" + std::to_string(browser) + "/exe"),
            true)
      << "the leftover browser still runs";
  kill(browser, SIGKILL);
}

// The browser of a running instance of this program (here the test binary itself, whatever its
// name) is spared.
TEST(OrphanedWebviews, SparesTheBrowserOfARunningInstance) {
  TempDir dir;
  const auto fake = dir / "chromium";
  std::filesystem::copy_file("/bin/sleep", fake);
  const pid_t browser = fork();
  if (browser == 0) {
    execl(fake.c_str(), kProfileArgv0.c_str(), "600", nullptr);
    _exit(127);
  }
  for (int i = 0; i < 200; ++i) {
    std::error_code ec;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(browser) + "/exe", ec) == fake) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  kill_orphaned_webviews(kProcRoot, kTestIdentifier);

  EXPECT_EQ(waitpid(browser, nullptr, WNOHANG), 0) << "the browser of a living instance was ended";
  kill(browser, SIGKILL);
  waitpid(browser, nullptr, 0);
}

}  // namespace
}  // namespace shell
