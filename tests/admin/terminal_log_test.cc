#include "admin/terminal_log.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace admin {
namespace {

TEST(SanitizeLogField, Table) {
  struct Case {
    std::string_view name;
    std::string value;
    std::string want;
  };
  const Case kCases[] = {
      {"tab and line feed", "a\tb\nc", "a_b_c"},
      {"delete and C1",
       "x\x7f"
       "y\xc2\x85z\xc2\x9f",
       "x_y_z_"},
      {"accents pass", "Hélène", "Hélène"},
      {"100 characters", std::string(100, 'v'), std::string(64, 'v')},
      {"64 accented characters",
       [] {
         std::string s;
         for (int i = 0; i < 70; ++i) s += "é";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 64; ++i) s += "é";
         return s;
       }()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_log_field(c.value), c.want);
  }
}

TEST(FormatStartupLogLine, RefusedAndAccepted) {
  EXPECT_EQ(format_startup_log_line("Dhcp", "disabled", std::nullopt, "refus=protege", "tech-a"),
            "procmgr: svc name=Dhcp startup=disabled previous=? refus=protege viewer=tech-a");
  EXPECT_EQ(format_startup_log_line("cups\n", "manual", "automatic", "ok", "v\t1"),
            "procmgr: svc name=cups_ startup=manual previous=automatic ok viewer=v_1");
}

TEST(AppendTerminalLogLine, AppendsTimedLinesAndSwallowsFailures) {
  TempDir dir;
  ScopedEnv env;
  env.set("TLP_MACHINE_DATA_DIR", dir.path().c_str());
  append_terminal_log_line("open id=term-1");
  append_terminal_log_line("close id=term-1");
  // Each line names its writer: the log is shared by every account's program.
  const std::string writer = " uid=" + std::to_string(::geteuid()) + " pid=" + std::to_string(::getpid());
  const std::regex line(R"(\[\d+)" + writer + R"(\] open id=term-1\n\[\d+)" + writer +
                        R"(\] close id=term-1\n)");
  EXPECT_TRUE(std::regex_match(read_file(dir / "terminal.log"), line));

  // A folder that is missing, and a log that cannot be written: nothing happens, nothing fails.
  env.set("TLP_MACHINE_DATA_DIR", (dir / "missing").c_str());
  append_terminal_log_line("lost");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  env.set("TLP_MACHINE_DATA_DIR", dir.path().c_str());
  std::filesystem::remove(dir / "terminal.log");
  ASSERT_EQ(::mkfifo((dir / "terminal.log").c_str(), 0600), 0);
  append_terminal_log_line("not through a FIFO");
}

}  // namespace
}  // namespace admin
