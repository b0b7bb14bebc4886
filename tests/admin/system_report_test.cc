#include "admin/system_report.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>


namespace admin {
namespace {

ReportFacts fixture_facts() {
  ReportFacts f;
  f.os_name = "Debian GNU/Linux";
  f.os_version = "12";
  f.kernel_release = "6.1.0-28-amd64";
  f.host_name = "poste-accueil";
  f.uptime_seconds = 93'784;
  f.cpu_pct = 12.5f;
  f.memory = {16ull << 30, 12ull << 30, 2ull << 30, 1ull << 30};
  f.volumes = {{"/", "/dev/nvme0n1p2", "racine", 500ull << 30, 125ull << 30},
               {"/media/clé", "/dev/sdb1", "", 0, 0}};
  f.processes = {{1234, "firefox-esr", 1610612736, 3.0f}, {88, "Xorg", 1048576, 0.5f}};
  return f;
}

TEST(SystemReport, WritesEverySectionInOrder) {
  const auto report = build_report(fixture_facts(), [](std::string_view query) {
    if (query.find("journalctl") != std::string_view::npos) return std::optional<std::string>();
    if (query.find("--state=failed") != std::string_view::npos) {
      return std::optional<std::string>("cups.service loaded failed failed CUPS Scheduler");
    }
    return std::optional<std::string>("NetworkManager     active     enabled");
  });
  EXPECT_EQ(report,
            "=== SYSTÈME ===\n"
            "OS        : Debian GNU/Linux 12 (6.1.0-28-amd64)\n"
            "Hôte      : poste-accueil\n"
            "Noyau     : 6.1.0-28-amd64\n"
            "Uptime    : 1j 2h 3min\n"
            "CPU       : 13% d'utilisation\n"
            "RAM       : 4.0 Go / 16.0 Go utilisés (25%)\n"
            "Swap      : 1.0 Go / 2.0 Go\n"
            "\n=== DISQUES ===\n"
            "/ (racine) : 125.0 Go libres / 500.0 Go (75% utilisé)\n"
            "/media/clé () : 0 o libres / 0 o (0% utilisé)\n"
            "\n=== TOP PROCESSUS (par mémoire) ===\n"
            "   1.5 Go  firefox-esr  (PID 1234)\n"
            "     1 Mo  Xorg  (PID 88)\n"
            "\n"
            "=== SERVICES AUTOMATIQUES ARRÊTÉS (anomalies) ===\n"
            "cups.service loaded failed failed CUPS Scheduler\n"
            "\n"
            "=== SERVICES RÉSEAU CRITIQUES (état) ===\n"
            "NetworkManager     active     enabled\n"
            "\n"
            "=== DERNIERS ÉVÉNEMENTS (Critique/Erreur/Avertissement — System+Application) ===\n"
            "(aucun événement récent, ou information indisponible)\n");
}

TEST(SystemReport, UnknownValuesAndEmptyLists) {
  ReportFacts f;
  const auto report = build_report(f, [](std::string_view) { return std::nullopt; });
  EXPECT_NE(report.find("OS        :   ()\nHôte      : ?\nNoyau     : ?\nUptime    : 0min\n"),
            std::string::npos);
  EXPECT_EQ(report.find("Swap"), std::string::npos);
  EXPECT_NE(report.find("RAM       : 0 o / 0 o utilisés (0%)\n\n=== DISQUES ===\n\n=== TOP"),
            std::string::npos);
  EXPECT_NE(report.find("(aucun service automatique arrêté, ou information indisponible)\n"),
            std::string::npos);
  EXPECT_NE(report.find("(état des services réseau indisponible)\n"), std::string::npos);
}

TEST(SystemReport, AtMostTwelveProcesses) {
  ReportFacts f;
  for (std::uint32_t pid = 1; pid <= 20; ++pid) f.processes.push_back({pid, "p", 1000, 0});
  const auto report = build_report(f, [](std::string_view) { return std::nullopt; });
  EXPECT_NE(report.find("(PID 12)\n"), std::string::npos);
  EXPECT_EQ(report.find("(PID 13)"), std::string::npos);
}

TEST(SystemReport, UptimeTexts) {
  struct Case {
    std::uint64_t seconds;
    std::string want;
  };
  const Case kCases[] = {{40, "0min"},           {59 * 60, "59min"},
                         {3600, "1h 0min"},      {13 * 3600 + 59, "13h 0min"},
                         {93'780, "1j 2h 3min"}, {2 * 86400, "2j 0h 0min"}};
  for (const auto& c : kCases) EXPECT_EQ(format_uptime(c.seconds), c.want) << c.seconds;
}

TEST(SystemReport, CutAt18000Characters) {
  std::string accented;
  for (int i = 0; i < 18'000; ++i) accented += "é";
  struct Case {
    std::string text;
    std::string want;
  };
  const Case kCases[] = {
      {std::string(18'000, 'a'), std::string(18'000, 'a')},
      {accented, accented},
      {std::string(17'999, 'a') + "éz", std::string(17'999, 'a') + "é\n…(rapport tronqué)"},
      {accented + "x", accented + "\n…(rapport tronqué)"},
  };
  for (const auto& c : kCases) EXPECT_EQ(limit_report_text(c.text), c.want);
}

TEST(SystemReport, OneReportAtATime) {
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool release = false;
  ReportSources sources{
      .facts =
          [&] {
            std::unique_lock lock(mutex);
            inside = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            return ReportFacts{};
          },
      .run_query = [](std::string_view) { return std::nullopt; }};
  Result<std::string> first = fail("not run");
  std::thread t([&] { first = run_system_report(sources); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inside; });
  }
  const auto second = run_system_report(sources);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "Une collecte de télémétrie est déjà en cours.");
  {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
  t.join();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->starts_with("=== SYSTÈME ===\n"));
  EXPECT_TRUE(run_system_report(sources));
}

}  // namespace
}  // namespace admin
