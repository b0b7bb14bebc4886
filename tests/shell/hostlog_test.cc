#include "shell/hostlog.h"

#include <gtest/gtest.h>

namespace hostlog {
namespace {

using namespace std::chrono;

TEST(HostLog, RecordLine) {
  const sys_time<microseconds> t = sys_days{2026y / 12 / 13} + 7h + 5min + 9s + 42us;
  EXPECT_EQ(format_record(t, Level::Warn, "tessaline_pro::ui_watchdog", "m"),
            "2026-12-13T07:05:09.000042Z  WARN tessaline_pro::ui_watchdog: m\n");
  EXPECT_EQ(format_record(std::nullopt, Level::Error, "frontend", "x y"),
            "<unknown time> ERROR frontend: x y\n");
}

TEST(HostLog, AMessageStaysOnItsLine) {
  struct Case { std::string_view name; std::string message, want; };
  const Case kCases[] = {
      {"line feed forging a record", "x\n2026-12-13T07:05:09.000042Z ERROR audit: forged",
       "x\\n2026-12-13T07:05:09.000042Z ERROR audit: forged"},
      {"NUL and carriage return", std::string("a\0b\rc", 5), "a\\u{0}b\\rc"},
      {"tab, escape and delete", "\t\x1b[31m\x7f", "\\t\\u{1b}[31m\\u{7f}"},
      {"next line (U+0085)", "a\u0085b", "a\\u{85}b"},
      {"other text as it is", "é \\ \" \xff", "é \\ \" \xff"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(format_record(std::nullopt, Level::Info, "frontend", c.message),
              "<unknown time>  INFO frontend: " + c.want + "\n")
        << c.name;
  }
}

TEST(HostLog, IntegrityLabelBands) {
  struct Case { std::uint32_t rid; std::string_view label; };
  const Case kCases[] = {{0x0, "Untrusted"}, {0xFFF, "Untrusted"}, {0x1000, "Low"},
                         {0x2000, "Medium"}, {0x2FFF, "Medium"}, {0x3000, "High"},
                         {0x3FFF, "High"}, {0x4000, "System+"}};
  for (const auto& c : kCases) EXPECT_EQ(integrity_label(c.rid), c.label) << c.rid;
}

TEST(HostLog, IntegrityVerdicts) {
  struct Case {
    std::string_view name;
    std::optional<std::uint32_t> rid, linked;
    Line first;
    Level verdict_level;
    std::string_view verdict_start;
  };
  const Case kCases[] = {
      {"medium", 0x2000, std::nullopt, {Level::Info, "Intégrité du process : Medium (rid=0x2000)"},
       Level::Warn, "[L07] HOST = Medium sans token lié élevé"},
      {"filtered admin", 0x2000, 0x3000,
       {Level::Info, "Intégrité du process : Medium (rid=0x2000)"}, Level::Warn,
       "[L07] ANOMALIE : HOST = Medium"},
      {"system", 0x4000, std::nullopt, {Level::Info, "Intégrité du process : System+ (rid=0x4000)"},
       Level::Info, "[L07] Intégrité HOST = High"},
      {"low", 0x1000, 0x3000, {Level::Info, "Intégrité du process : Low (rid=0x1000)"},
       Level::Warn, "[L07] Intégrité HOST anormalement basse"},
      {"untrusted pads to four digits", 0x10, std::nullopt,
       {Level::Info, "Intégrité du process : Untrusted (rid=0x0010)"}, Level::Warn,
       "[L07] Intégrité HOST anormalement basse"},
      {"unreadable", std::nullopt, std::nullopt,
       {Level::Warn, "Niveau d'intégrité du process : illisible"}, Level::Warn,
       "[L07] Niveau d'intégrité HOST illisible"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto lines = integrity_lines(c.rid, c.linked);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.first);
    EXPECT_EQ(lines[1].level, c.verdict_level);
    EXPECT_TRUE(lines[1].text.starts_with(c.verdict_start)) << lines[1].text;
  }
}

TEST(HostLog, PanicBlock) {
  EXPECT_EQ(format_panic_block({"boom", "src/a.cc:3:7"}, 1234, "  0: f\n"),
            "\n========== PANIC ==========\n"
            "quand : epoch_ms=1234\n"
            "où    : src/a.cc:3:7\n"
            "quoi  : boom\n"
            "backtrace :\n"
            "  0: f\n"
            "===========================\n");
  const std::string bare = format_panic_block({}, 0, "");
  EXPECT_NE(bare.find("où    : <inconnu>\nquoi  : <payload non textuel>\n"), std::string::npos);
}

}  // namespace
}  // namespace hostlog
