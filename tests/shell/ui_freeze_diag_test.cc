#include "shell/ui_freeze_diag.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace ui_freeze_diag {
namespace {

TEST(UiFreezeDiag, ClipText) {
  EXPECT_EQ(clip_text("a\nb\tc", 10), "a b c");
  EXPECT_EQ(clip_text(std::string(30, 'k'), 24), std::string(24, 'k') + "…");
  EXPECT_EQ(clip_text("\xC2\x85" "é", 2), " é");
  EXPECT_EQ(clip_text("abc", 3), "abc");
}

TEST(UiFreezeDiag, BreadcrumbRing) {
  // The ring is process-wide: start from a known state by filling it with distinct crumbs.
  for (int i = 0; i < 70; ++i) record_breadcrumb_at("t", "fill " + std::to_string(i), 0);
  ASSERT_EQ(breadcrumbs().size(), 64u);
  EXPECT_EQ(breadcrumbs().front().text, "fill 6");

  for (int i = 0; i < 10; ++i) record_breadcrumb_at("main", "click", 1000 + i * 1000);
  auto ring = breadcrumbs();
  EXPECT_EQ(ring.back().count, 10u);
  EXPECT_EQ(ring.back().first_ms, 1000u);
  EXPECT_EQ(ring.back().last_ms, 10000u);
  EXPECT_EQ(format_breadcrumb_line(ring.back(), 11000),
            "-1.0 s [main] click ×10 (depuis -10.0 s)");

  record_breadcrumb_at("a", "x", 1);
  record_breadcrumb_at("b", "x", 2);
  record_breadcrumb_at("a", "x", 3);
  ring = breadcrumbs();
  EXPECT_EQ(ring[ring.size() - 1].kind, "a");
  EXPECT_EQ(ring[ring.size() - 2].kind, "b");
  EXPECT_EQ(ring[ring.size() - 3].kind, "a");

  record_breadcrumb_at(std::string(30, 'k'), "line\nfeed", 4);
  EXPECT_EQ(breadcrumbs().back().kind, std::string(24, 'k') + "…");
  EXPECT_EQ(breadcrumbs().back().text, "line feed");
  EXPECT_EQ(format_breadcrumb_line(breadcrumbs().back(), 0), "-0.0 s [" + std::string(24, 'k') +
                                                                  "…] line feed");
}

TEST(UiFreezeDiag, CpuVerdict) {
  struct Case { std::vector<double> shares; std::string_view want_start; };
  const Case kCases[] = {
      {{}, "aucun renderer"},
      {{95, 0.1}, "un renderer tourne à plein"},
      {{0.5, 1.9}, "renderers à l'arrêt"},
      {{0.5, 3}, "activité partielle"},
  };
  for (const auto& c : kCases) EXPECT_TRUE(cpu_verdict(c.shares).starts_with(c.want_start));
}

TEST(UiFreezeDiag, ProcessTreeAndLabels) {
  const std::vector<ProcessEntry> snapshot = {
      {"tessaline-fieldassist", 10, 1}, {"chromium", 11, 10}, {"chromium", 12, 11},
      {"cat", 13, 11},                  {"chromium", 14, 13}, {"chromium", 15, 1}};
  auto is_browser = [](const std::string& name) { return name == "chromium"; };
  EXPECT_EQ(collect_webview_tree(snapshot, 10, is_browser), (std::vector<std::uint32_t>{11, 12}));
  EXPECT_EQ(process_label(std::nullopt), "?");
  EXPECT_EQ(process_label("/usr/lib/chromium/chromium --user-data-dir=/x"), "browser");
  EXPECT_EQ(process_label("chromium --type=renderer --lang=fr"), "renderer");
  EXPECT_EQ(process_label("chromium --type=\"gpu-process\""), "gpu-process");
}

TEST(UiFreezeDiag, SamplesThisProcess) {
  const auto u = sample_process_usage(static_cast<std::uint32_t>(getpid()));
  ASSERT_TRUE(u.has_value());
  EXPECT_GT(u->working_set_bytes, 0u);
  EXPECT_FALSE(sample_process_usage(0x7FFFFFFF).has_value());
}

}  // namespace
}  // namespace ui_freeze_diag
