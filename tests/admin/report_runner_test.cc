#include "admin/report_runner.h"

#include <gtest/gtest.h>

namespace admin {
namespace {

using namespace std::chrono_literals;

TEST(RunReportPowershell, AnswersOnlyACleanTrimmedOutput) {
  struct Case {
    std::string_view name;
    std::string_view query;
    std::optional<std::string> want;
  };
  const Case kCases[] = {
      {"output trimmed", "printf '  Debian GNU/Linux 12\\n\\n'", "Debian GNU/Linux 12"},
      {"error output left out", "echo réseau; echo bruit >&2", "réseau"},
      {"exit code 1", "echo partial; exit 1", std::nullopt},
      {"blanks only", "printf ' \\t\\n '", std::nullopt},
      {"nothing printed", "true", std::nullopt},
      {"one byte outside UTF-8", "printf 'caf\\351'", std::nullopt},
      {"killed by a signal", "echo x; kill -9 $$", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_report_powershell(c.query), c.want);
  }
}

TEST(RunReportPowershell, TimeLimitEndsTheQuery) {
  EXPECT_EQ(run_report_powershell("echo early; sleep 30", 200ms), std::nullopt);
}

TEST(RunReportPowershell, LargeOutputComesBackWhole) {
  const auto got = run_report_powershell("head -c 204800 /dev/zero | tr '\\0' 'x'; echo");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::string(204800, 'x'));
}

}  // namespace
}  // namespace admin
