#include "capture/capture_experiment.h"

#include <gtest/gtest.h>

namespace gdm_spike {
namespace {

TEST(GdmSpike, MarkerWords) {
  struct Case { std::string_view name; std::string text; GdmSpikeConfig want; };
  const Case kCases[] = {
      {"empty", "", {}},
      {"flags", "\xEF\xBB\xBF" "FakeUI\thandled\nNoQuote show offscreen", {std::nullopt, true, false, true}},
      {"later source wins", "source=Screen 1", {"1", false, true, false}},
      {"capital Source is a bare word", "Source=X", {"Source=X", false, true, false}},
      {"source value trimmed", "source=\xC2\xA0" "A", {"A", false, true, false}},
      {"noflag clears the source", "fakeui noflag source=X", {std::nullopt, false, true, true}},
      {"not UTF-8 counts as empty", "fakeui \xFF", {}},
  };
  for (const auto& c : kCases) EXPECT_EQ(parse_marker_text(c.text), c.want) << c.name;
}

TEST(GdmSpike, DescriptionAndSwitches) {
  EXPECT_EQ(describe(std::nullopt), "désactivé (marqueur absent)");
  EXPECT_EQ(describe(GdmSpikeConfig{"A \"b\"", true, false, true}),
            "source=Some(\"A \\\"b\\\"\") set_handled=true quote=false fake_ui=true");
  EXPECT_EQ(describe(GdmSpikeConfig{}), "source=None set_handled=false quote=true fake_ui=false");

  EXPECT_EQ(gdm_spike_browser_args(std::nullopt), "");
  EXPECT_EQ(gdm_spike_browser_args(GdmSpikeConfig{"Screen 1", false, true, true}),
            " --use-fake-ui-for-media-stream --auto-select-desktop-capture-source=\"Screen 1\"");
  EXPECT_EQ(gdm_spike_browser_args(GdmSpikeConfig{"S", false, false, false}),
            " --auto-select-desktop-capture-source=S");
  EXPECT_EQ(gdm_spike_browser_args(GdmSpikeConfig{"", false, true, false}), "");
}

}  // namespace
}  // namespace gdm_spike
