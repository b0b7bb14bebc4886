#include "capture/screen_commands.h"

#include <gtest/gtest.h>

#include "capture/desktop_state_commands.h"
#include "capture/testing/fake_screen.h"
#include "capture_test_support.h"
#include "jpeg_test_support.h"
#include "platform/panic.h"
#include "support/log_capture.h"

namespace capture {
namespace {

using framework::Json;
using shell::show;

std::uint32_t u32_le(const framework::Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(ScreenCommands, TheBinaryFrameIsTheSourceSizeThenTheJpeg) {
  CaptureApp<> t;
  auto& f = t.f;
  f.slot.store(std::vector<std::uint8_t>(1920 * 1080 * 4, 50), 1920, 1080, f.clock.now());
  const auto answer =
      t.call("capture_frame_jpeg_bin", {{"displayId", 0}, {"quality", 90}, {"scale", 2}});
  ASSERT_TRUE(answer.ok) << answer.error;
  const auto& bytes = std::get<framework::Bytes>(answer.reply);
  EXPECT_EQ(u32_le(bytes, 0), 1920u);
  EXPECT_EQ(u32_le(bytes, 4), 1080u);
  const DecodedImage image = decode_jpeg(std::span(bytes).subspan(8));
  EXPECT_EQ(image.width, 960);
  EXPECT_EQ(image.height, 540);
}

TEST(ScreenCommands, AnswersAndArgumentErrors) {
  CaptureApp<> t;
  auto& f = t.f;
  f.screen.monitor_list = MonitorList{{{0, 0, 0, 0, 2, 1}}, Rect{0, 0, 2, 1}};
  const Json frame_args{{"displayId", 0}, {"quality", 90}, {"scale", 1}};
  EXPECT_EQ(show(t.call("capture_frame", {{"displayId", 0}})),
            "error DXGI capture not initialized")
      << "capture_frame opens nothing";
  EXPECT_EQ(show(t.call("capture_frame_jpeg", frame_args)), "error no_new_frame");
  EXPECT_EQ(show(t.call("capture_frame_jpeg_bin", {{"displayId", 0}, {"quality", 256}, {"scale", 1}})),
            "error invalid args `quality` for command `capture_frame_jpeg_bin`: invalid value: "
            "integer `256`, expected u8");
  EXPECT_EQ(show(t.call("capture_frame", {{"displayId", 3}})), "error Display not found");

  f.screen.open_result = FrameSize{2, 1};
  ASSERT_TRUE(f.capture.initialise(0));
  f.screen.acquisitions.push_back(solid_frame(2, 1, {1, 2, 3, 4}));
  const std::string frame = show(t.call("capture_frame", {{"displayId", 0}}));
  EXPECT_NE(frame.find(R"("width":2,"height":1,"data":[1,2,3,4,1,2,3,4]})"), std::string::npos)
      << frame;
  EXPECT_NE(show(t.call("capture_frame", {{"displayId", 0}})).find(R"("data":[])"),
            std::string::npos)
      << "nothing new";
  // capture_frame left the kept frames alone.
  EXPECT_EQ(show(t.call("capture_frame_jpeg", frame_args)), "error no_new_frame");

  f.screen.acquisitions.push_back(solid_frame(2, 1, {1, 2, 3, 4}));
  const std::string json = show(t.call("capture_frame_jpeg", frame_args));
  EXPECT_EQ(json.substr(0, 17), R"(ok {"jpeg":[255,2)") << "a JPEG starts FF D8";
  EXPECT_NE(json.find(R"(],"width":2,"height":1})"), std::string::npos);
}

TEST(ScreenCommands, StartAndStopCapture) {
  CaptureApp<> t;
  auto& f = t.f;
  LogCapture log;
  auto start = [&](Json body) { return show(t.call("start_capture", std::move(body))); };
  EXPECT_EQ(start({{"displayId", 0}, {"fps", 5}}), "ok null");
  EXPECT_EQ(start({{"displayId", 0}, {"fps", 0}}),
            "error fps invalide : 0 (au moins 1 image par seconde)");
  EXPECT_EQ(show(t.call("stop_capture")), "ok null");
  EXPECT_EQ(log.records(),
            (std::vector<std::string>{
                "INFO tessaline_pro::screen: Starting capture at 5 fps for display 0",
                "INFO tessaline_pro::screen: Stopping capture",
                "INFO tessaline_pro::screen::dxgi_capture: Releasing DXGI capture resources"}));
  EXPECT_EQ(f.screen.calls, (std::vector<std::string>{"close"}));
}

// A capture whose pointer source panics.
struct PanickingPointer {
  struct Exploding final : PointerSource {
    std::optional<PointerPosition> position() override { panic("pointeur perdu"); }
  } exploding;
  FakeMonotonicClock clock;
  FakeScreen screen{clock};
  SecureFrameSlot slot;
  CapturedArea area;
  ScreenCapture capture{{screen, screen, exploding, screen}, slot, clock, area};
};

// The table's handler called as the main thread calls it, over the managed capture.
std::string call_with_panicking_pointer() {
  mark_main_thread();
  CaptureApp<PanickingPointer> t;
  t.f.screen.open_result = FrameSize{1, 1};
  t.f.screen.acquisitions.push_back(
      CapturedFrame{std::make_shared<VectorPixels>(std::vector<std::uint8_t>(4)), 0, 1, 1});
  framework::AppHandle app = t.app.handle();
  std::optional<framework::Answer> answer;
  capture_frame_jpeg_bin(framework::Invocation(
      "capture_frame_jpeg_bin", Json{{"displayId", 0}, {"quality", 90}, {"scale", 1}}, "main",
      &app, [&](framework::Answer a) { answer = std::move(a); }));
  return answer ? show(*answer) : "no answer";
}

// A fault inside the capture ends the command with its text; the process goes on.
TEST(ScreenCommandsDeathTest, APanicInsideIsContainedOnTheMainThread) {
  EXPECT_EXIT(std::exit(call_with_panicking_pointer() ==
                                "error panic dans capture_frame_jpeg_bin"
                            ? 7
                            : 1),
              testing::ExitedWithCode(7), "pointeur perdu");
}

TEST(DesktopStateCommands, SecureFrameAndPointer) {
  CaptureApp<> t;
  auto& f = t.f;
  EXPECT_EQ(show(t.call("is_secure_desktop_active")), "ok false");
  f.slot.store(std::vector<std::uint8_t>(4), 1, 1, f.clock.now());
  EXPECT_EQ(show(t.call("is_secure_desktop_active")), "ok true");
  f.clock.advance(std::chrono::milliseconds(501));
  EXPECT_EQ(show(t.call("is_secure_desktop_active")), "ok false");

  EXPECT_EQ(show(t.call("get_mouse_position")), "error GetCursorPos failed");
  f.screen.pointer = PointerPosition{0, {-1270, 40}};
  EXPECT_EQ(show(t.call("get_mouse_position")), "ok [-1270,40]");
}

}  // namespace
}  // namespace capture
