#include "platform/audit_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "support/log_capture.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The account "nobody" stands for another local user of the machine.
constexpr uid_t kOther = 65534;

// A machine folder as the installation makes it (1777) and a per-user data folder.
struct Folders {
  Folders() {
    fs::create_directories(machine);
    ::chmod(machine.c_str(), 01777);
    env.set("XDG_DATA_HOME", (dir / "data").c_str());
  }
  TempDir dir;
  fs::path machine = dir / "machine";
  ScopedEnv env;
};

int count_containing(const std::vector<std::string>& records, std::string_view text) {
  return static_cast<int>(std::count_if(records.begin(), records.end(), [&](const auto& r) {
    return r.find(text) != std::string::npos;
  }));
}

// Lines of another account's program must land, and nothing another account planted at a log's
// name may silence them, take them elsewhere or be written through.
TEST(AuditLog, EveryLineLandsWhateverAnotherAccountPlanted) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another account's files needs root (chown)";
  struct Case {
    const char* name;
    std::function<void(const fs::path& log, const fs::path& elsewhere)> plant;
    bool shared;  // the lines land in the shared log (else in this user's own)
  };
  const Case kCases[] = {
      {"nothing there: the log is made, ours", [](const fs::path&, const fs::path&) {}, true},
      {"another account's log",
       [](const fs::path& log, const fs::path&) {
         write_file(log, "theirs\n");
         ASSERT_EQ(::chown(log.c_str(), kOther, kOther), 0);
       },
       false},
      {"a link to a file elsewhere",
       [](const fs::path& log, const fs::path& elsewhere) { fs::create_symlink(elsewhere, log); },
       false},
      {"a hard link to a file elsewhere",
       [](const fs::path& log, const fs::path& elsewhere) { fs::create_hard_link(elsewhere, log); },
       false},
      {"a FIFO",
       [](const fs::path& log, const fs::path&) { ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0); },
       false},
      {"a folder of another account",
       [](const fs::path& log, const fs::path&) {
         fs::create_directory(log);
         ASSERT_EQ(::chown(log.c_str(), kOther, kOther), 0);
       },
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Folders f;
    LogCapture host_log;
    const fs::path log = f.machine / "terminal.log";
    const fs::path elsewhere = f.dir / "elsewhere";
    write_file(elsewhere, "kept\n");
    c.plant(log, elsewhere);
    EXPECT_TRUE(append_audit_line(log, "line one"));
    EXPECT_TRUE(append_audit_line(log, "line two"));
    EXPECT_EQ(read_file(elsewhere), "kept\n");
    const fs::path own = per_user_audit_log(log);
    EXPECT_EQ(own, f.dir / "data" / "TessalinePro" / "terminal.log");
    const std::string landed = read_file(c.shared ? log : own);
    EXPECT_THAT(landed, ::testing::StartsWith("["));
    const std::string writer = " uid=" + std::to_string(::geteuid()) + " pid=" +
                               std::to_string(::getpid()) + "] ";
    EXPECT_EQ(std::regex_replace(landed, std::regex(R"(\[[0-9]+ uid=[0-9]+ pid=[0-9]+\] )"), ""),
              "line one\nline two\n");
    EXPECT_EQ(count_containing({landed}, writer), 1);
    if (c.shared) {
      EXPECT_FALSE(fs::exists(own));
      EXPECT_EQ(fs::status(log).permissions(), fs::perms(0640));
    } else {
      EXPECT_EQ(fs::status(own).permissions(), fs::perms(0600));
    }
    // Host.log says once which log is written.
    EXPECT_EQ(count_containing(host_log.records(), "lignes écrites dans " + own.string()),
              c.shared ? 0 : 1);
  }
}

// A log at its size limit is moved aside when it is ours; when another account's ".1" is in the
// way, the shared log stays as it is and the lines continue in this user's own, which rotates.
TEST(AuditLog, ALogAtItsLimitNeverGrowsOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another account's files needs root (chown)";
  constexpr std::uintmax_t kLimit = 100;
  {
    Folders f;
    const fs::path log = f.machine / "filetransfer.log";
    write_file(log, std::string(kLimit, 'x'));
    ::chmod(log.c_str(), 0640);
    EXPECT_TRUE(append_audit_line(log, "after", kLimit));
    EXPECT_EQ(read_file(log.string() + ".1"), std::string(kLimit, 'x'));
    EXPECT_THAT(read_file(log), ::testing::EndsWith("] after\n"));
  }
  {
    Folders f;
    LogCapture host_log;
    const fs::path log = f.machine / "filetransfer.log";
    write_file(log, std::string(kLimit, 'x'));
    // A folder of another account at ".1": no rename can replace it.
    fs::create_directories(f.machine / "filetransfer.log.1" / "keep");
    ASSERT_EQ(::chown((f.machine / "filetransfer.log.1").c_str(), kOther, kOther), 0);
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(append_audit_line(log, "line", kLimit));
    EXPECT_EQ(fs::file_size(log), kLimit);
    const fs::path own = per_user_audit_log(log);
    EXPECT_LE(fs::file_size(own), kLimit + 20);
    EXPECT_TRUE(fs::exists(own.string() + ".1"));
    EXPECT_EQ(count_containing(host_log.records(), "rotation impossible"), 1);
  }
}

// Two other accounts append to root's shared log (as the installation makes it, 0622): each line
// names its writer, and the log takes their lines past the size at which a log of one's own is
// moved aside, since no account may rename root's log and none should stop writing it.
TEST(AuditLog, AccountsShareRootsLogPastTheSizeLimit) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as other accounts needs root";
  constexpr std::uintmax_t kLimit = 2'097'152;
  Folders f;
  ASSERT_EQ(::chmod(f.dir.path().c_str(), 0711), 0);
  const fs::path log = f.machine / "filetransfer.log";
  const std::string before(kLimit + 10, 'x');
  write_file(log, before);
  ASSERT_EQ(::chmod(log.c_str(), 0622), 0);
  struct Writer {
    unsigned uid;
    const char* text;
  };
  const Writer kWriters[] = {{kOther, "abort id=a (aucune session)"},
                             {kOther - 1, "abort id=b (aucune session)"},
                             {kOther, "abort id=c (aucune session)"}};
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.text);
    ProcessOptions options;
    options.uid = w.uid;
    // No per-user folder to fall back on: the line lands in the shared log or nowhere.
    options.env = {{"XDG_DATA_HOME", "/nonexistent/data"}, {"HOME", "/nonexistent"}};
    const ProcessRun run = run_process(TLP_AUDIT_LINE_WRITER_BINARY,
                                       {log.string(), w.text, std::to_string(kLimit)}, options);
    EXPECT_EQ(run.exit_code, 0) << run.err;
  }
  EXPECT_FALSE(fs::exists(log.string() + ".1"));
  const std::string text = read_file(log);
  ASSERT_TRUE(text.starts_with(before));
  const std::string added = text.substr(before.size());
  EXPECT_TRUE(std::regex_match(
      added, std::regex("\\[[0-9]+ uid=65534 pid=[0-9]+\\] abort id=a \\(aucune session\\)\n"
                        "\\[[0-9]+ uid=65533 pid=[0-9]+\\] abort id=b \\(aucune session\\)\n"
                        "\\[[0-9]+ uid=65534 pid=[0-9]+\\] abort id=c \\(aucune session\\)\n")))
      << added;
}

// A line that lands nowhere is said once in host.log, however many follow it.
TEST(AuditLog, ALostLineIsSaidOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another account's files needs root (chown)";
  Folders f;
  LogCapture host_log;
  const fs::path log = f.machine / "session-notify.log";
  write_file(log, "");
  ASSERT_EQ(::chown(log.c_str(), kOther, kOther), 0);
  write_file(f.dir / "data", "not a folder");
  EXPECT_FALSE(append_audit_line(log, "one"));
  EXPECT_FALSE(append_audit_line(log, "two"));
  EXPECT_EQ(count_containing(host_log.records(), "ligne d'audit perdue pour " + log.string()), 1);
  EXPECT_EQ(read_file(log), "");
}

}  // namespace
