#include "framework/window.h"

#include <gtest/gtest.h>

#include "framework/fake/fake_runtime.h"

namespace framework {
namespace {

TEST(FitRectInto, Table) {
  struct Case {
    const char* name;
    Rect window, area;
    std::optional<Rect> want;
  };
  const Case kCases[] = {
      {"larger than the area shrinks to it at its corner",
       {-88, -86, 1112, 814}, {0, 0, 1024, 728}, Rect{0, 0, 1024, 728}},
      {"inside stays", {100, 100, 900, 700}, {0, 0, 1920, 1080}, Rect{100, 100, 900, 700}},
      {"sticking out right and bottom moves in", {1500, 900, 2300, 1500}, {0, 0, 1920, 1080},
       Rect{1120, 480, 1920, 1080}},
      {"left of a second monitor's area moves to its edge", {1000, 50, 1800, 650},
       {1920, 0, 3840, 1080}, Rect{1920, 50, 2720, 650}},
      {"area below a top panel", {10, 0, 810, 600}, {0, 30, 1920, 1080}, Rect{10, 30, 810, 630}},
      {"empty area", {0, 0, 800, 600}, {0, 0, 0, 1080}, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fit_rect_into(c.window, c.area), c.want);
  }
}

struct FitFixture : ::testing::Test {
  AppCore core{AppConfig{}, Hooks{}, std::make_shared<StateRegistry>(), {}};
  FakeRuntime runtime{core};
  std::shared_ptr<FakeWindow> make(double w, double h) {
    core.attach_runtime(&runtime);
    WindowDefinition d;
    d.label = "main";
    d.width = w;
    d.height = h;
    (void)runtime.create_window(d);
    return runtime.fake_window("main");
  }
};

TEST_F(FitFixture, ShrinksAndMovesAfterCentring) {
  auto w = make(1200, 900);
  w->work_area = Rect{0, 0, 1024, 728};
  ASSERT_TRUE(w->center());
  w->fit_into_work_area();
  EXPECT_EQ(w->size, (Size{1024, 728}));
  EXPECT_EQ(w->position, (Point{0, 0}));
}

TEST_F(FitFixture, FittingWindowIsNeitherResizedNorMoved) {
  auto w = make(1024, 768);
  ASSERT_TRUE(w->center());
  w->ops.clear();
  w->fit_into_work_area();
  EXPECT_EQ(w->ops,
            (std::vector<std::string>{"monitor_work_area", "outer_size", "outer_position"}));
}

TEST_F(FitFixture, MonitorQueryFailureSkipsTheStep) {
  auto w = make(1200, 900);
  w->work_area.reset();
  w->ops.clear();
  w->fit_into_work_area();
  EXPECT_EQ(w->ops, (std::vector<std::string>{"monitor_work_area"}));
  EXPECT_EQ(w->size, (Size{1200, 900}));
}

}  // namespace
}  // namespace framework
