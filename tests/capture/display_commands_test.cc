#include "capture/display_commands.h"

#include <gtest/gtest.h>

#include "capture/testing/fake_screen.h"
#include "capture_test_support.h"
#include "support/log_capture.h"

namespace capture {
namespace {

using framework::Json;
using shell::show;

struct TwoDisplays : Fixture {
  TwoDisplays() {
    screen.monitor_list = MonitorList{{{0, 0, 0, 0, 1920, 1080}, {0, 1, 1920, 0, 1280, 1024}},
                                      Rect{0, 0, 3200, 1080}};
  }
};

const std::string kSecond =
    R"j({"id":1,"name":"Display 2 (1280x1024)","width":1280,"height":1024,"x":1920,"y":0,)j"
    R"j("scale_factor":1.0,"is_primary":false,"rotation":0,"is_active":false})j";

TEST(DisplayCommands, ListAndOneDisplay) {
  CaptureApp<TwoDisplays> t;
  auto& f = t.f;
  LogCapture log;
  const std::string list = show(t.call("list_displays"));
  EXPECT_EQ(list.substr(0, 11), R"(ok [{"id":0)");
  EXPECT_NE(list.find(kSecond), std::string::npos);
  EXPECT_EQ(show(t.call("get_display_info", {{"displayId", 1}})), "ok " + kSecond);
  EXPECT_EQ(show(t.call("get_display_info", {{"displayId", 2}})), "error Display not found");
  f.screen.monitor_list = fail("Failed to create DXGIFactory2: impossible d'ouvrir l'affichage X « :9 »");
  EXPECT_EQ(show(t.call("list_displays")),
            "error Failed to create DXGIFactory2: impossible d'ouvrir l'affichage X « :9 »");
  EXPECT_EQ(log.records(), std::vector<std::string>(4, "INFO tessaline_pro::screen: Listing displays"));
  EXPECT_TRUE(f.screen.calls.empty()) << "listing opens nothing";
}

TEST(DisplayCommands, SelectingAnUnknownIdChangesNothingAKnownOneClearsTheLatch) {
  CaptureApp<TwoDisplays> t;
  auto& f = t.f;
  f.screen.open_result = fail("DuplicateOutput failed: MIT-SHM absente");
  ASSERT_TRUE(f.capture.capture_jpeg_frame(1, 90, 1));  // latched: the fallback's frame

  LogCapture log;
  f.screen.calls.clear();
  EXPECT_EQ(show(t.call("select_display", {{"displayId", 7}})),
            "error Display 7 not found");
  ASSERT_TRUE(f.capture.capture_jpeg_frame(1, 90, 1));
  EXPECT_EQ(f.screen.calls, (std::vector<std::string>{"fallback 1"})) << "still latched, nothing closed";

  f.screen.calls.clear();
  f.screen.open_result = FrameSize{1280, 1024};
  EXPECT_EQ(show(t.call("select_display", {{"displayId", 1}})), "ok " + kSecond);
  EXPECT_EQ(f.screen.calls, (std::vector<std::string>{"close", "open 1"}));
  f.screen.calls.clear();
  EXPECT_EQ(f.capture.capture_jpeg_frame(1, 90, 1).error().text, "no_new_frame")
      << "the kept frames went with the selection";
  EXPECT_EQ(f.screen.calls, (std::vector<std::string>{"acquire"}));
  EXPECT_EQ(log.records(),
            (std::vector<std::string>{
                "INFO tessaline_pro::screen: Switching to display 7",
                "INFO tessaline_pro::screen: Listing displays",
                "INFO tessaline_pro::screen: Switching to display 1",
                "INFO tessaline_pro::screen: Listing displays",
                "INFO tessaline_pro::screen: Selected display: Display 2 (1280x1024) (1280x1024 at "
                "1920,0)",
                "INFO tessaline_pro::screen::dxgi_capture: Releasing DXGI capture resources",
                "INFO tessaline_pro::screen::dxgi_capture: Initializing DXGI screen capture for "
                "display 1",
                "INFO tessaline_pro::screen::dxgi_capture: DXGI capture initialized: 1280x1024"}));
}

TEST(DisplayCommands, SelectionSucceedsWhenTheOpeningFails) {
  CaptureApp<TwoDisplays> t;
  auto& f = t.f;
  f.screen.open_result = fail("Aucun écran attaché au bureau trouvé via DXGI (capture impossible).");
  EXPECT_EQ(show(t.call("select_display", {{"displayId", 1}})), "ok " + kSecond);
}

}  // namespace
}  // namespace capture
