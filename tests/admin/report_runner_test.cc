#include "admin/report_runner.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "admin/inventory_scripts.h"
#include "platform/process_runner.h"
#include "support/scoped_env.h"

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

// The user's locale is French (our main audience): lscpu translates its labels there, and the
// processor section must still be found. Needs Debian's util-linux-locales and the fr_FR.UTF-8
// locale, which scripts/bootstrap installs.
TEST(RunReportPowershell, QueriesRunInTheCLocaleWhateverTheUsers) {
  ScopedEnv env;
  env.set("LC_ALL", nullptr);
  env.set("LC_MESSAGES", nullptr);
  env.set("LANG", "fr_FR.UTF-8");
  env.set("LANGUAGE", "fr");
  const auto french = run_program({"lscpu"});
  ASSERT_TRUE(french);
  ASSERT_NE(french->out.find("Nom de mod"), std::string::npos)
      << "lscpu does not speak French here: run scripts/bootstrap\n"
      << french->out;

  const auto cpu = run_report_powershell(kCpuScript);
  ASSERT_TRUE(cpu) << "no processor section under LANG=fr_FR.UTF-8";
  const auto record = nlohmann::json::parse(*cpu);
  EXPECT_FALSE(record["model"].get<std::string>().empty());
  EXPECT_GE(record["cores"].get<int>(), 1);
  // The C locale keeps UTF-8: one letter outside ASCII counts as one character.
  EXPECT_EQ(run_report_powershell("printf 'é' | wc -m"), "1");
}

}  // namespace
}  // namespace admin
