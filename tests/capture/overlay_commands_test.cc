// The overlay commands over a fake window system: when a window is built, kept, repainted or
// closed, and the texts of the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/annotations.h"
#include "capture/black_screen.h"
#include "capture/overlay_states.h"
#include "capture/watermark_overlay.h"
#include "shell/shell_app.h"

namespace capture {
namespace {

struct FakeWindow final : OverlayWindow {
  int closes = 0;
  int repaints = 0;
  int waits = 0;
  void post_close() override { ++closes; }
  void wait_closed() override {
    EXPECT_GT(closes, 0) << "the command waits for a close it asked for";
    ++waits;
  }
  void post_repaint() override { ++repaints; }
};

// What the fake overlay thread does with its hand-over.
enum class Outcome { Window, Error, Silent, Refused };

struct FakeWindows {
  Outcome outcome = Outcome::Window;
  std::string error = "exclusion de capture indisponible: extension Composite absente (0x00000001) [unsupported]";
  std::vector<std::shared_ptr<FakeWindow>> built;
  int spawns = 0;

  OverlaySpawner spawner() {
    return [this](OverlayKind, OverlaySender sender) -> Result<void> {
      if (outcome == Outcome::Refused) return fail("Resource temporarily unavailable (os error 11)");
      ++spawns;
      if (outcome == Outcome::Window) {
        built.push_back(std::make_shared<FakeWindow>());
        sender.send_window(built.back());
      } else if (outcome == Outcome::Error) {
        sender.send_error(error);
      }
      return {};  // Silent: the sender goes unsent, as from a thread that ended
    };
  }
};

using Step = std::function<Result<void>(OverlayStates&, const OverlaySpawner&)>;

Step black(bool on) {
  return [on](OverlayStates& s, const OverlaySpawner& f) { return set_black_screen(on, s, f); };
}
Step mark(std::optional<std::string> identity) {
  return [identity](OverlayStates& s, const OverlaySpawner& f) {
    return set_watermark(identity, s, f);
  };
}
Step annotate(int strokes) {
  return [strokes](OverlayStates& s, const OverlaySpawner& f) {
    std::vector<NativeAnnotation> list(static_cast<std::size_t>(strokes),
                                       {"freehand", {{0, 0}, {1, 1}}, "#fff", 1e15});
    return set_annotations(std::move(list), s, f);
  };
}

struct Case {
  const char* name;
  Outcome outcome;
  std::vector<Step> steps;
  std::string last_error;  // empty: every step succeeds
  int spawns;
  int windows_in_slots;  // 0 or 1: a case uses one kind
  int closes_of_first;
  int repaints_of_first;
};

TEST(OverlayCommands, Table) {
  const std::vector<Case> cases{
      {"black screen on twice: one window", Outcome::Window, {black(true), black(true)}, "", 1, 1, 0, 0},
      {"black screen off without one", Outcome::Window, {black(false)}, "", 0, 0, 0, 0},
      {"black screen off then on: a new window", Outcome::Window,
       {black(true), black(false), black(true)}, "", 2, 1, 1, 0},
      {"black screen time-out", Outcome::Silent, {black(true)}, "création de l'overlay : délai dépassé", 1, 0, 0, 0},
      {"black screen refused thread", Outcome::Refused, {black(true)},
       "spawn overlay: Resource temporarily unavailable (os error 11)", 0, 0, 0, 0},
      {"black screen error with its suffix, unchanged", Outcome::Error, {black(true)},
       "exclusion de capture indisponible: extension Composite absente (0x00000001) [unsupported]", 1, 0, 0, 0},
      {"watermark none first: no window", Outcome::Window, {mark(std::nullopt)}, "", 0, 0, 0, 0},
      {"watermark blanks first: no window", Outcome::Window, {mark(" \t\u00A0 ")}, "", 0, 0, 0, 0},
      {"watermark shown, then a new text and none repaint the same window", Outcome::Window,
       {mark("Tech"), mark("Other"), mark(std::nullopt)}, "", 1, 1, 0, 2},
      {"watermark time-out", Outcome::Silent, {mark("Tech")}, "création de l'overlay filigrane : délai dépassé", 1, 0, 0, 0},
      {"watermark refused thread", Outcome::Refused, {mark("Tech")},
       "spawn overlay filigrane: Resource temporarily unavailable (os error 11)", 0, 0, 0, 0},
      {"annotations empty first: no window", Outcome::Window, {annotate(0)}, "", 0, 0, 0, 0},
      {"annotations: empty later keeps the window", Outcome::Window,
       {annotate(0), annotate(1), annotate(0)}, "", 1, 1, 0, 1},
      {"annotations time-out", Outcome::Silent, {annotate(2)},
       "création de l'overlay d'annotations : délai dépassé", 1, 0, 0, 0},
      {"annotations: a failed creation tries again next time", Outcome::Silent,
       {annotate(1), annotate(1)}, "création de l'overlay d'annotations : délai dépassé", 2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindows fake;
    fake.outcome = c.outcome;
    OverlayStates states;
    const auto spawner = fake.spawner();
    std::string last_error;
    for (const Step& step : c.steps) {
      auto result = step(states, spawner);
      last_error = result ? "" : result.error().text;
    }
    EXPECT_EQ(last_error, c.last_error);
    EXPECT_EQ(fake.spawns, c.spawns);
    EXPECT_EQ(std::ranges::count_if(states.slots,
                                    [](const OverlaySlot& s) { return s.window != nullptr; }),
              c.windows_in_slots);
    if (!fake.built.empty()) {
      EXPECT_EQ(fake.built.front()->closes, c.closes_of_first);
      EXPECT_EQ(fake.built.front()->repaints, c.repaints_of_first);
      EXPECT_EQ(fake.built.front()->waits, c.closes_of_first) << "each close answered once done";
    }
  }
}

TEST(OverlayCommands, WatermarkTextIsTrimmedAndNoneClearsIt) {
  FakeWindows fake;
  OverlayStates states;
  ASSERT_TRUE(set_watermark("\u3000 Alice Martin \n", states, fake.spawner()));
  EXPECT_EQ(states.watermark.get(), "Alice Martin");
  ASSERT_TRUE(set_watermark("   ", states, fake.spawner()));
  EXPECT_EQ(states.watermark.get(), std::nullopt);
}

// The rows of the command table reach the overlays the application manages: the text, the list
// and a window of each kind land in the registered states, built by the registered spawner.
TEST(OverlayCommands, TheTableReachesTheManagedOverlays) {
  shell::ShellApp app(false);
  FakeWindows fake;
  auto states = std::make_shared<OverlayStates>();
  app.handle().manage(OverlayService(states, fake.spawner()));
  using framework::Json;
  const Json stroke = Json::parse(
      R"js({"kind":"laser","points":[{"x":0.5,"y":0.5}],"color":"#fff","expiresAt":1e15})js");
  EXPECT_TRUE(app.call("set_watermark", Json{{"identity", " Alice "}}).ok);
  EXPECT_TRUE(app.call("set_annotations", Json{{"annotations", Json::array({stroke})}}).ok);
  EXPECT_TRUE(app.call("set_black_screen", Json{{"on", true}}).ok);
  EXPECT_EQ(states->watermark.get(), "Alice");
  ASSERT_EQ(states->annotations.get().size(), 1U);
  EXPECT_EQ(states->annotations.get().front().kind, "laser");
  EXPECT_EQ(fake.spawns, 3);
  for (const OverlaySlot& slot : states->slots) EXPECT_NE(slot.window, nullptr);
}

TEST(OverlayCommands, AWindowReadyAfterTheWaitIsRefusedToItsThread) {
  std::optional<OverlaySender> kept;
  const OverlaySpawner late = [&](OverlayKind, OverlaySender sender) -> Result<void> {
    kept.emplace(std::move(sender));
    return {};
  };
  OverlaySlot slot;
  std::lock_guard lock(slot.mu);
  auto started = start_overlay(slot, OverlayKind::BlackScreen, late, std::chrono::milliseconds(0));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text, "création de l'overlay : délai dépassé");
  EXPECT_FALSE(kept->send_window(std::make_shared<FakeWindow>()));
  EXPECT_EQ(slot.window, nullptr);
}

}  // namespace
}  // namespace capture
