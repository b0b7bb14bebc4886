// The capture against real X servers (Xvfb) of the test's own: the pattern window found at its
// place with the arrow at the pointer, the fallback without MIT-SHM, monitors and screens, and
// the supervisor's secure-desktop frames taking over the picture.
#include <gtest/gtest.h>

#include <thread>

#include "capture/screen_capture.h"
#include "capture/secure_frame_reader.h"
#include "capture/x11/xgetimage_capturer.h"
#include "capture/x11/xquery_pointer_source.h"
#include "capture/x11/xrandr_displays.h"
#include "capture/x11/xshm_capturer.h"
#include "capture/jpeg_test_support.h"
#include "x11_capture_fixture.h"
#include "platform/named_thread.h"
#include "supervisor_pipe/socket_pipe.h"
#include "supervisor_pipe/supervisor_names.h"
#include "support/log_capture.h"
#include "support/run_process.h"
#include "support/stub_supervisor_process.h"
#include "support/xvfb_server.h"

namespace capture {
namespace {

using namespace std::chrono_literals;
using Rgb = std::array<int, 3>;  // as decode_jpeg gives it: blue, green, red

const Rgb kRed{0, 0, 255}, kGreen{0, 255, 0}, kBlue{255, 0, 0}, kWhite{255, 255, 255},
    kBlack{0, 0, 0};

void xrandr(const std::string& display, const std::vector<std::string>& args) {
  const auto run = run_process("/usr/bin/xrandr", args, {{{"DISPLAY", display}}, std::nullopt, 30});
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

// The four quadrants of a pattern window whose top-left corner is at (x, y) in the frame.
void expect_pattern(const DecodedImage& image, int x, int y, int w, int h,
                    const std::array<Rgb, 4>& quadrants) {
  EXPECT_TRUE(near(image.at(x + w / 4, y + h / 4), quadrants[0]));
  EXPECT_TRUE(near(image.at(x + 3 * w / 4, y + h / 4), quadrants[1]));
  EXPECT_TRUE(near(image.at(x + w / 4, y + 3 * h / 4), quadrants[2]));
  EXPECT_TRUE(near(image.at(x + 3 * w / 4, y + 3 * h / 4), quadrants[3]));
}

TEST(X11Capture, ThePatternAtItsPlaceWithTheArrowAtThePointer) {
  XvfbServer server({});
  PatternWindowProcess pattern(server.display(), "200x100+300+200");
  move_pointer(server.display(), 0, 600, 500);
  X11Capture x(server.display());
  LogCapture log;

  DecodedImage image = x.frame();
  ASSERT_EQ(image.width, 1920);
  ASSERT_EQ(image.height, 1080);
  expect_pattern(image, 300, 200, 200, 100, {kRed, kGreen, kBlue, kWhite});
  EXPECT_TRUE(near(image.at(600, 500), kBlack)) << "the arrow's hot spot";
  EXPECT_TRUE(near(image.at(602, 504), kWhite)) << "inside the arrow";
  EXPECT_TRUE(near(image.at(640, 500), kBlack)) << "the black root beside it";

  // A change inside the window reaches the next frame; the pointer moved with it.
  pattern.command("next");
  move_pointer(server.display(), 0, 900, 700);
  image = x.frame();
  expect_pattern(image, 300, 200, 200, 100, {kGreen, kBlue, kWhite, kRed});
  EXPECT_TRUE(near(image.at(902, 704), kWhite));
  EXPECT_TRUE(near(image.at(602, 504), kBlack)) << "the old arrow is gone";
  // Nothing changed: the same picture again.
  image = x.frame();
  expect_pattern(image, 300, 200, 200, 100, {kGreen, kBlue, kWhite, kRed});

  const auto records = log.records();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[1], "INFO tessaline_pro::screen::dxgi_capture: DXGI capture initialized: 1920x1080");
}

TEST(X11Capture, WithoutMitShmTheFallbackCopiesTheRequestedDisplay) {
  XvfbServer server({{"1920x1080x24"}, {"-extension", "MIT-SHM"}});
  xrandr(server.display(), {"--setmonitor", "left", "960/254x1080/286+0+0", "none"});
  xrandr(server.display(), {"--setmonitor", "right", "960/254x1080/286+960+0", "none"});
  PatternWindowProcess pattern(server.display(), "200x100+1100+200");
  move_pointer(server.display(), 0, 1060, 60);
  X11Capture x(server.display());
  LogCapture log;

  auto jpeg = x.capture.capture_jpeg_frame(1, 95, 1);
  ASSERT_TRUE(jpeg) << jpeg.error().text;
  EXPECT_EQ(jpeg->width, 960u);
  const DecodedImage image = decode_jpeg(jpeg->jpeg);
  ASSERT_EQ(image.width, 960);
  expect_pattern(image, 140, 200, 200, 100, {kRed, kGreen, kBlue, kWhite});
  EXPECT_TRUE(near(image.at(100, 60), kBlack)) << "the arrow at the display's own origin";
  EXPECT_TRUE(near(image.at(102, 64), kWhite));
  const auto records = log.records();
  EXPECT_NE(std::find(records.begin(), records.end(),
                      "WARN tessaline_pro::screen::dxgi_capture: Init DXGI échouée (DuplicateOutput "
                      "failed: extension MIT-SHM absente) → bascule sur le repli GDI BitBlt"),
            records.end());
  EXPECT_NE(records.back().find("backend=gdi"), std::string::npos) << records.back();
}

TEST(X11Capture, EachMonitorCapturesItsOwnRectangleAndAChangeIsAccessLost) {
  XvfbServer server({});
  xrandr(server.display(), {"--setmonitor", "left", "960/254x1080/286+0+0", "none"});
  xrandr(server.display(), {"--setmonitor", "right", "960/254x1080/286+960+0", "none"});
  PatternWindowProcess pattern(server.display(), "200x100+1100+200");
  move_pointer(server.display(), 0, 10, 1070);
  X11Capture x(server.display());

  auto displays = x.capture.list_displays();
  ASSERT_TRUE(displays);
  ASSERT_EQ(displays->size(), 3u) << "left, right and the automatic monitor of the screen";
  EXPECT_EQ((*displays)[1],
            (DisplayInfo{1, "Display 2 (960x1080)", 960, 1080, 960, 0, 1.0f, false, 0, false}));

  x.capture.reset_for_new_display();
  ASSERT_TRUE(x.capture.initialise(1));
  DecodedImage image = x.frame(1);
  ASSERT_EQ(image.width, 960);
  expect_pattern(image, 140, 200, 200, 100, {kRed, kGreen, kBlue, kWhite});

  x.capture.reset_for_new_display();
  ASSERT_TRUE(x.capture.initialise(0));
  image = x.frame(0);
  ASSERT_EQ(image.width, 960);
  EXPECT_TRUE(near(image.at(240, 225), kBlack)) << "no pattern on the left monitor";
  EXPECT_TRUE(near(image.at(10, 1070), kBlack)) << "the arrow on the left monitor";

  xrandr(server.display(), {"--setmonitor", "extra", "100/26x100/26+0+0", "none"});
  auto lost = x.capture.capture_jpeg_frame(0, 90, 1);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().text, "DXGI access lost, reinitialize capture");
  EXPECT_TRUE(x.capture.capture_jpeg_frame(0, 90, 1)) << "the next call opens again";
}

TEST(X11Capture, ASecondScreenIsDisplay10) {
  XvfbServer server({{"800x600x24", "640x480x24"}, {}});
  PatternWindowProcess pattern(server.display(), "200x100+20+30", 1);
  X11Capture x(server.display());
  auto displays = x.capture.list_displays();
  ASSERT_TRUE(displays);
  ASSERT_EQ(displays->size(), 2u);
  EXPECT_EQ((*displays)[1],
            (DisplayInfo{10, "Display 2 (640x480)", 640, 480, 0, 0, 1.0f, false, 0, false}));
  const DecodedImage image = x.frame(10);
  ASSERT_EQ(image.width, 640);
  expect_pattern(image, 20, 30, 200, 100, {kRed, kGreen, kBlue, kWhite});
}

TEST(X11Capture, TheSupervisorsFramesReplaceTheDesktopUntilHalfASecondAfterTheStream) {
  XvfbServer server({});
  StubEnvironment env;
  namespace names = supervisor_pipe;
  nlohmann::json pipes;
  pipes[names::kSecureFramesPipe] = {
      {"reply",
       {{"stream", {{"pixel", {0, 0, 255, 255}}, {"width", 64}, {"height", 48}, {"interval_ms", 50}}},
        {"then", "hold"}}}};
  X11Capture x(server.display());
  SystemClock clock;
  SteadyClock monotonic;
  supervisor_pipe::SocketPipeConnector connector({env.pipe_dir(), ::geteuid()}, clock);
  SecureFrameReader reader(connector, x.slot, clock, monotonic);
  // Declared before the stub, so the stub ends (closing the pipe the reader waits on) first.
  NamedThread reading;
  StubSupervisor stub({{{"pipes", pipes}}, env.variables(), std::nullopt});
  reading = NamedThread("test-secure", [&](std::stop_token stop) { reader.run(stop); });

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  auto shot = x.capture.capture_jpeg_frame(0, 90, 1);
  while ((!shot || shot->width != 64) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    shot = x.capture.capture_jpeg_frame(0, 90, 1);
  }
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->width, 64u);
  EXPECT_TRUE(near(decode_jpeg(shot->jpeg).at(32, 24), kRed));
  EXPECT_TRUE(x.capture.secure_frame_fresh());

  ASSERT_EQ(stub.control({{"pipes", {{names::kSecureFramesPipe, {{"stop_stream", true}}}}}})["event"],
            "ack");
  ASSERT_EQ(stub.wait_for("secure_stream")["state"], "started");
  ASSERT_EQ(stub.wait_for("secure_stream")["state"], "ended");
  // How long the last frame stays fresh is the slot's test, on a clock of its own: here the time
  // the stub's "ended" takes to arrive depends on the machine's load.
  const auto stopped = std::chrono::steady_clock::now();
  do {
    std::this_thread::sleep_for(20ms);
    shot = x.capture.capture_jpeg_frame(0, 90, 1);
  } while (shot && shot->width == 64 && std::chrono::steady_clock::now() < stopped + 10s);
  ASSERT_TRUE(shot) << shot.error().text;
  EXPECT_EQ(shot->width, 1920u) << "the desktop is back";
  EXPECT_FALSE(x.capture.secure_frame_fresh());
}

}  // namespace
}  // namespace capture
