#include "capture/screen_capture.h"

#include <gtest/gtest.h>

#include <functional>

#include "capture/testing/fake_screen.h"
#include "capture_test_support.h"
#include "jpeg_test_support.h"
#include "support/log_capture.h"

namespace capture {
namespace {

using namespace std::chrono_literals;

void secure_frame(Fixture& f, std::uint32_t width, std::uint32_t height) {
  f.slot.store(std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 200), width,
               height, f.clock.now());
}

// "jpeg 1920x1080 as 960x540": the reply's size, then the JPEG's own.
std::string summary(const Result<JpegFrame>& r) {
  if (!r) return "error " + r.error().text;
  const DecodedImage image = decode_jpeg(r->jpeg);
  return fmt::format("jpeg {}x{} as {}x{}", r->width, r->height, image.width, image.height);
}

struct Call {
  std::function<void(Fixture&)> before;
  std::uint32_t scale = 1;
  std::uint8_t quality = 90;
};

std::vector<Call> repeat(int n, Call call = {}) {
  return std::vector<Call>(static_cast<std::size_t>(n), call);
}

std::vector<Call> operator+(std::vector<Call> a, const std::vector<Call>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> repeat(int n, const std::string& s) {
  return std::vector<std::string>(static_cast<std::size_t>(n), s);
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::string kOpened[] = {
    "INFO tessaline_pro::screen::dxgi_capture: Initializing DXGI screen capture for display 0",
    "INFO tessaline_pro::screen::dxgi_capture: DXGI capture initialized: 1920x1080"};

std::string timing(std::string_view capture_ms, std::string_view backend, int kb = 0) {
  return fmt::format(
      "INFO capture-timing: [capture-timing] capture_ms={} encode_ms=0.0 jpegKB={} backend={}",
      capture_ms, kb, backend);
}

TEST(ScreenCapture, ChoosesTheFrameSourceAndKeepsTheLastFrame) {
  const auto frame_8 = [](Fixture& f) { f.screen.acquisitions.push_back(solid_frame(8, 8, {1, 2, 3, 4})); };
  const std::string kFallbackWarn =
      "WARN tessaline_pro::screen::dxgi_capture: DXGI initialisé mais aucune trame livrée → "
      "bascule sur le repli GDI BitBlt";
  struct Case {
    std::string_view name;
    std::function<void(Fixture&)> setup;
    std::vector<Call> calls;
    std::vector<std::string> answers;
    std::vector<std::string> source_calls;
    std::vector<std::string> log;
  };
  const Case kCases[] = {
      {"the eighth empty poll in a row latches the fallback, which stays",
       nullptr,
       repeat(9),
       repeat(7, "error no_new_frame") + repeat(2, "jpeg 4x4 as 4x4"),
       std::vector<std::string>{"open 0"} + repeat(8, "acquire") + repeat(2, "fallback 0"),
       {kOpened[0], kOpened[1], kFallbackWarn, timing("0.0", "gdi")}},
      {"a kept frame makes empty polls harmless",
       frame_8,
       repeat(12),
       repeat(12, "jpeg 8x8 as 8x8"),
       std::vector<std::string>{"open 0"} + repeat(12, "acquire"),
       {kOpened[0], kOpened[1], timing("0.0", "dxgi")}},
      {"access lost fails one call, the next opens again",
       [&](Fixture& f) {
         frame_8(f);
         f.screen.acquisitions.push_back(fail(std::string(kAccessLost)));
       },
       repeat(3),
       {"jpeg 8x8 as 8x8", "error DXGI access lost, reinitialize capture", "jpeg 8x8 as 8x8"},
       {"open 0", "acquire", "acquire", "close", "open 0", "acquire"},
       {kOpened[0], kOpened[1], timing("0.0", "dxgi"), kOpened[0], kOpened[1]}},
      {"another acquisition failure latches the fallback",
       [](Fixture& f) { f.screen.acquisitions.push_back(fail("AcquireNextFrame failed: BadMatch")); },
       repeat(2),
       repeat(2, "jpeg 4x4 as 4x4"),
       {"open 0", "acquire", "fallback 0", "fallback 0"},
       {kOpened[0], kOpened[1],
        "WARN tessaline_pro::screen::dxgi_capture: Capture DXGI échouée (AcquireNextFrame failed: "
        "BadMatch) → bascule sur le repli GDI BitBlt",
        timing("0.0", "gdi")}},
      {"a failed opening latches the fallback",
       [](Fixture& f) { f.screen.open_result = fail("DuplicateOutput failed: MIT-SHM absente"); },
       repeat(1),
       {"jpeg 4x4 as 4x4"},
       {"open 0", "fallback 0"},
       {kOpened[0],
        "WARN tessaline_pro::screen::dxgi_capture: Init DXGI échouée (DuplicateOutput failed: "
        "MIT-SHM absente) → bascule sur le repli GDI BitBlt",
        timing("0.0", "gdi")}},
      {"a secure frame exactly 0.5 s old is used, without a timing line",
       [](Fixture& f) {
         secure_frame(f, 1920, 1080);
         f.clock.advance(500ms);
       },
       {{nullptr, 2}},
       {"jpeg 1920x1080 as 960x540"},
       {},
       {}},
      {"a secure frame 0.5 s and 1 ns old is not",
       [](Fixture& f) {
         secure_frame(f, 16, 16);
         f.clock.advance(500ms + 1ns);
       },
       repeat(1),
       {"error no_new_frame"},
       {"open 0", "acquire"},
       {kOpened[0], kOpened[1]}},
      {"a short secure payload is refused before the reduction reads it",
       [](Fixture& f) {
         f.slot.store(std::vector<std::uint8_t>(16 * 16 * 4 - 1), 16, 16, f.clock.now());
       },
       {{nullptr, 2}},
       {"error JPEG : 1023 octets de pixels pour une image 16x16 (1024 attendus)"},
       {},
       {}},
      {"a secure frame with a zero side is refused",
       [](Fixture& f) { f.slot.store(std::vector<std::uint8_t>(64), 0, 16, f.clock.now()); },
       repeat(1),
       {"error JPEG : image vide (0x16)"},
       {},
       {}},
      {"scale 3 on 1366 x 768, scale beyond both sides",
       [](Fixture& f) {
         f.screen.acquisitions.push_back(solid_frame(1366, 768, {0, 0, 0, 0}));
         f.screen.acquisitions.push_back(solid_frame(10, 10, {0, 0, 0, 0}));
       },
       {{nullptr, 3}, {nullptr, 20}},
       {"jpeg 1366x768 as 455x256", "jpeg 10x10 as 1x1"},
       {"open 0", "acquire", "acquire"},
       {kOpened[0], kOpened[1], timing("0.0", "dxgi", 2)}},
      {"timing lines on the 1st, 31st and 61st desktop encodes, secure frames not counted",
       [](Fixture& f) {
         f.screen.acquire_time = 3ms;
         for (int i = 0; i < 61; ++i) f.screen.acquisitions.push_back(solid_frame(2, 2, {}));
       },
       repeat(1) + repeat(5, {[](Fixture& f) { secure_frame(f, 2, 2); }}) +
           repeat(60, {[](Fixture& f) { f.clock.advance(1s); }}),
       repeat(66, "jpeg 2x2 as 2x2"),
       std::vector<std::string>{"open 0"} + repeat(61, "acquire"),
       {kOpened[0], kOpened[1], timing("3.0", "dxgi"), timing("3.0", "dxgi"),
        timing("3.0", "dxgi")}},
      {"unchanged screen and still pointer: the kept JPEG, no encode",
       [&](Fixture& f) {
         frame_8(f);
         f.screen.pointer = PointerPosition{0, {3, 3}};
       },
       repeat(40),
       repeat(40, "jpeg 8x8 as 8x8"),
       std::vector<std::string>{"open 0"} + repeat(40, "acquire"),
       {kOpened[0], kOpened[1], timing("0.0", "dxgi")}},
      {"a moving pointer re-encodes the kept frame each time",
       [&](Fixture& f) {
         frame_8(f);
         f.screen.pointer = PointerPosition{0, {0, 0}};
       },
       repeat(31, {[](Fixture& f) { ++f.screen.pointer->position.x; }}),
       repeat(31, "jpeg 8x8 as 8x8"),
       std::vector<std::string>{"open 0"} + repeat(31, "acquire"),
       {kOpened[0], kOpened[1], timing("0.0", "dxgi"), timing("0.0", "dxgi")}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.setup) c.setup(f);
    LogCapture log;
    std::vector<std::string> answers;
    for (const Call& call : c.calls) {
      if (call.before) call.before(f);
      answers.push_back(summary(f.capture.capture_jpeg_frame(0, call.quality, call.scale)));
    }
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(f.screen.calls, c.source_calls);
    EXPECT_EQ(log.records(), c.log);
  }
}

// The arrow lands at the pointer minus the display's origin, clipped at the edges, and leaves
// the kept frame as it was; secure frames get none.
TEST(ScreenCapture, DrawsTheArrowAtThePointerOnDesktopFramesOnly) {
  const std::array<int, 3> grey{128, 128, 128}, black{0, 0, 0}, white{255, 255, 255};
  Fixture f;
  CapturedFrame frame = solid_frame(64, 64, {128, 128, 128, 255}, {1920, 0});
  const std::vector<std::uint8_t> original(frame.data->bytes().begin(), frame.data->bytes().end());
  f.screen.acquisitions.push_back(frame);
  f.screen.pointer = PointerPosition{0, {1930, 10}};

  auto shot = f.capture.capture_jpeg_frame(0, 100, 1);
  ASSERT_TRUE(shot) << shot.error().text;
  DecodedImage image = decode_jpeg(shot->jpeg);
  EXPECT_TRUE(near(image.at(10, 10), black));
  EXPECT_TRUE(near(image.at(9, 9), grey));
  EXPECT_TRUE(near(image.at(12, 14), white)) << "row 2, cell 1 is white";
  EXPECT_TRUE(near(image.at(50, 50), grey));
  const auto kept = frame.data->bytes();
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), original.begin())) << "the arrow was taken out";

  // Near the bottom-right corner: clipped there, nothing wrapped to the left side.
  f.screen.pointer = PointerPosition{0, {1920 + 62, 62}};
  shot = f.capture.capture_jpeg_frame(0, 100, 1);
  ASSERT_TRUE(shot);
  image = decode_jpeg(shot->jpeg);
  EXPECT_TRUE(near(image.at(62, 62), black));
  EXPECT_TRUE(near(image.at(0, 63), grey));
  EXPECT_TRUE(near(image.at(0, 0), grey));

  // On another X screen than the frame's: no arrow.
  f.screen.pointer = PointerPosition{1, {1930, 10}};
  image = decode_jpeg(f.capture.capture_jpeg_frame(0, 100, 1)->jpeg);
  EXPECT_TRUE(near(image.at(10, 10), grey));

  f.slot.store(std::vector<std::uint8_t>(64 * 64 * 4, 128), 64, 64, f.clock.now());
  f.screen.pointer = PointerPosition{0, {10, 10}};
  image = decode_jpeg(f.capture.capture_jpeg_frame(0, 100, 1)->jpeg);
  EXPECT_TRUE(near(image.at(10, 10), grey)) << "no arrow on a secure frame";
}

TEST(ScreenCapture, ReleaseForgetsTheKeptFramesAndSelectingUnlatches) {
  Fixture f;
  f.screen.open_result = fail("DuplicateOutput failed: MIT-SHM absente");
  EXPECT_EQ(summary(f.capture.capture_jpeg_frame(0, 90, 1)), "jpeg 4x4 as 4x4");
  f.capture.release();
  EXPECT_EQ(summary(f.capture.capture_jpeg_frame(0, 90, 1)), "jpeg 4x4 as 4x4")
      << "the latch outlives a release";
  f.screen.open_result = FrameSize{8, 8};
  f.capture.reset_for_new_display();
  f.screen.calls.clear();
  EXPECT_EQ(summary(f.capture.capture_jpeg_frame(0, 90, 1)), "error no_new_frame");
  EXPECT_EQ(f.screen.calls, (std::vector<std::string>{"open 0", "acquire"}));
}

}  // namespace
}  // namespace capture
