// The composition without the excluded windows on real X servers (Xvfb) of the test's own, with
// and without MIT-SHM: after each change of the desktop beneath a full-screen excluded window, the
// frame the capture keeps composing (rebuilding only what changed) is the very frame a capture
// starting afresh composes, and shows the change.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>

#include "capture/x11/exclusion_composer.h"
#include "capture/x11/xgetimage_capturer.h"
#include "capture/x11/xshm_capturer.h"
#include "platform/capture_exclusion.h"
#include "support/scoped_env.h"
#include "support/xvfb_server.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace capture {
namespace {

constexpr unsigned long kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff,
                        kYellow = 0xffff00, kBlack = 0;

// One capture path over the server: the frame as 0xRRGGBB pixels, row by row.
class Capture {
 public:
  Capture(const std::string& display, const CaptureExclusion& exclusion, bool shared_memory)
      : connection_(display),
        shm_(connection_, exclusion),
        fallback_(connection_, exclusion),
        shared_(shared_memory) {
    if (shared_ && !shm_.open(0)) throw std::runtime_error("MIT-SHM capture not opened");
  }
  std::vector<unsigned long> frame() {
    auto frame = shared_ ? shm_.acquire() : fallback_.capture(0);
    if (!frame || !frame->data) throw std::runtime_error("no frame");
    const auto bytes = frame->data->bytes();
    std::vector<unsigned long> pixels(static_cast<std::size_t>(frame->width) * frame->height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      pixels[i] = bytes[i * 4] | bytes[i * 4 + 1] << 8 | static_cast<unsigned long>(bytes[i * 4 + 2]) << 16;
    }
    return pixels;
  }

 private:
  X11Display connection_;
  XShmCapturer shm_;
  XGetImageCapturer fallback_;
  bool shared_;
};

// The test's own client: three plain windows, red A under green B, blue C apart, beneath the
// excluded window, black and over the whole screen as the black screen is.
struct Desktop {
  explicit Desktop(const std::string& name) : d(XOpenDisplay(name.c_str())) {
    if (d == nullptr) throw std::runtime_error("no display " + name);
    a = plain(100, 100, 400, 300, kRed);
    b = plain(300, 200, 300, 200, kGreen);
    c = plain(1000, 500, 200, 200, kBlue);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = kBlack;
    excluded = XCreateWindow(d, DefaultRootWindow(d), -100, -100, 2120, 1280, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                             &attributes);
    if (!exclusion.exclude(excluded)) throw std::runtime_error("no exclusion");
    XMapWindow(d, excluded);
    XSync(d, False);
  }
  ~Desktop() {
    exclusion.stop_excluding(excluded);
    XCloseDisplay(d);
  }
  Window plain(int x, int y, unsigned w, unsigned h, unsigned long colour) {
    const Window w_ = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, w, h, 0, 0, colour);
    XMapWindow(d, w_);
    return w_;
  }
  void fill(Window w, int x, int y, unsigned width, unsigned height, unsigned long colour) {
    GC gc = XCreateGC(d, w, 0, nullptr);
    XSetForeground(d, gc, colour);
    XFillRectangle(d, w, gc, x, y, width, height);
    XFreeGC(d, gc);
  }
  Display* d;
  Window a = 0, b = 0, c = 0, excluded = 0;
  CaptureExclusion exclusion;  // the captures of the test share it
};

struct Step {
  std::string_view name;
  std::function<void(Desktop&)> change;
  int x, y;  // where the change shows
  unsigned long want;
};

void run_steps(bool shared_memory) {
  XvfbServer server(shared_memory ? XvfbServer::Options{}
                                  : XvfbServer::Options{{"1920x1080x24"}, {"-extension", "MIT-SHM"}});
  ScopedEnv env;
  env.set("DISPLAY", server.display().c_str());
  Desktop desktop(server.display());
  Capture kept(server.display(), desktop.exclusion, shared_memory);

  const Step steps[] = {
      {"the first frame: B over A", [](Desktop&) {}, 350, 250, kGreen},
      {"drawing in a part of A", [](Desktop& t) { t.fill(t.a, 10, 10, 50, 50, kYellow); }, 120,
       120, kYellow},
      {"drawing in a child window of C",
       [](Desktop& t) {
         const Window child = XCreateSimpleWindow(t.d, t.c, 20, 20, 100, 100, 0, 0, kBlue);
         XMapWindow(t.d, child);
         t.fill(child, 0, 0, 10, 10, kYellow);
       },
       1025, 525, kYellow},
      {"A raised above B", [](Desktop& t) { XRaiseWindow(t.d, t.a); XRaiseWindow(t.d, t.excluded); },
       350, 250, kRed},
      {"B moved away: what it covered shows",
       [](Desktop& t) { XMoveWindow(t.d, t.b, 1400, 100); }, 550, 350, kBlack},
      {"B at its new place", [](Desktop&) {}, 1450, 150, kGreen},
      {"C grown", [](Desktop& t) { XResizeWindow(t.d, t.c, 400, 300); }, 1300, 750, kBlue},
      {"A unmapped", [](Desktop& t) { XUnmapWindow(t.d, t.a); }, 150, 150, kBlack},
      {"A mapped again, its drawing gone", [](Desktop& t) { XMapWindow(t.d, t.a); }, 120, 120,
       kRed},
      {"B's shape cut to its left half",
       [](Desktop& t) {
         XRectangle left{0, 0, 150, 200};
         XShapeCombineRectangles(t.d, t.b, ShapeBounding, 0, 0, &left, 1, ShapeSet, Unsorted);
       },
       1600, 150, kBlack},
      {"C destroyed", [](Desktop& t) { XDestroyWindow(t.d, t.c); }, 1100, 600, kBlack},
      {"a new window", [](Desktop& t) { t.plain(800, 800, 100, 100, kYellow); }, 850, 850,
       kYellow},
      {"the excluded window on the left half only: the right half straight from the screen",
       [](Desktop& t) { XMoveResizeWindow(t.d, t.excluded, -100, -100, 1060, 1280); }, 1450, 150,
       kGreen},
      {"drawing under the left half", [](Desktop& t) { t.fill(t.a, 0, 200, 30, 30, kBlue); }, 110,
       310, kBlue},
      {"the excluded window over the whole screen again",
       [](Desktop& t) { XMoveResizeWindow(t.d, t.excluded, -100, -100, 2120, 1280); }, 1450, 150,
       kGreen},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(desktop);
    XSync(desktop.d, False);
    const auto frame = kept.frame();
    EXPECT_EQ(frame[static_cast<std::size_t>(step.y) * 1920 + step.x], step.want);
    // A capture of its own composes everything from the windows.
    EXPECT_TRUE(frame == Capture(server.display(), desktop.exclusion, shared_memory).frame())
        << "the kept composition differs from a fresh one";
  }
}

TEST(ExclusionComposer, EachChangeBeneathTheExcludedWindowReachesTheNextFrame) {
  {
    SCOPED_TRACE("MIT-SHM");
    run_steps(true);
  }
  SCOPED_TRACE("without MIT-SHM");
  run_steps(false);
}

// Whether each capture reads the whole picture follows what the excluded windows show over it:
// a black window over the screen, a see-through one whose shape keeps nothing (the watermark
// without a label), none mapped at all.
TEST(ExclusionComposer, WholeFramesOnlyWhileAnExcludedWindowShowsOverThePicture) {
  XvfbServer server(XvfbServer::Options{});
  ScopedEnv env;
  env.set("DISPLAY", server.display().c_str());
  Desktop desktop(server.display());
  X11Display connection(server.display());
  XShmCapturer capture(connection, desktop.exclusion);
  ASSERT_TRUE(capture.open(0));
  // Two frames for a change: the one that shows it, then the one that shows whether nothing
  // more is read.
  const auto second_frame_read = [&] {
    XSync(desktop.d, False);
    (void)capture.acquire();
    auto frame = capture.acquire();
    if (!frame) throw std::runtime_error(frame.error().text);
    return frame->data != nullptr;
  };
  const struct {
    std::string_view name;
    std::function<void(Desktop&)> change;
    bool whole;
  } steps[] = {
      {"the black window shown", [](Desktop&) {}, true},
      {"the black window unmapped", [](Desktop& t) { XUnmapWindow(t.d, t.excluded); }, false},
      {"mapped again, its shape keeping nothing",
       [](Desktop& t) {
         XShapeCombineRectangles(t.d, t.excluded, ShapeBounding, 0, 0, nullptr, 0, ShapeSet,
                                 Unsorted);
         XMapWindow(t.d, t.excluded);
       },
       false},
      {"a label in its shape",
       [](Desktop& t) {
         XRectangle label{116, 116, 200, 40};
         XShapeCombineRectangles(t.d, t.excluded, ShapeBounding, 0, 0, &label, 1, ShapeSet,
                                 Unsorted);
       },
       true},
      {"moved off the picture", [](Desktop& t) { XMoveWindow(t.d, t.excluded, 3000, 0); }, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(desktop);
    EXPECT_EQ(second_frame_read(), step.whole);
  }
}

// A window may go between the capture's look at the exclusion set and its composition of the
// pixels read: the frame is then refused (to be read again), and a destroyed window leaves the
// set at the next look.
TEST(ExclusionComposer, AFrameReadWhileTheExclusionSetChangedIsReadAgain) {
  XvfbServer server(XvfbServer::Options{});
  ScopedEnv env;
  env.set("DISPLAY", server.display().c_str());
  Desktop desktop(server.display());
  X11Display connection(server.display());
  ExclusionComposer composer(connection, desktop.exclusion);
  const auto read = [] {
    CapturedFrame frame;
    frame.width = 1920;
    frame.height = 1080;
    frame.data = std::make_shared<VectorPixels>(std::vector<std::uint8_t>(1920 * 1080 * 4));
    return frame;
  };
  const auto look = [&] {
    auto lock = connection.lock();
    return composer.look(0, 0, 0, 1920, 1080);
  };
  const auto compose = [&](std::uint64_t generation) {
    auto lock = connection.lock();
    CapturedFrame frame = read();
    return composer.compose(frame, generation);
  };
  const auto listed = [&](unsigned long w) {
    const auto set = desktop.exclusion.windows().windows;
    return std::find(set.begin(), set.end(), w) != set.end();
  };

  const ExclusionLook first = look();
  EXPECT_TRUE(first.shown);
  EXPECT_TRUE(compose(first.generation)) << "nothing changed";

  {
    SCOPED_TRACE("a window excluded after the look");
    const ExclusionLook before = look();
    const Window chat = desktop.plain(10, 10, 50, 50, kBlue);
    ASSERT_TRUE(desktop.exclusion.exclude(chat));
    XSync(desktop.d, False);
    EXPECT_FALSE(compose(before.generation));
    EXPECT_TRUE(compose(look().generation));

    SCOPED_TRACE("an excluded window destroyed after the look, still in the set");
    const ExclusionLook still = look();
    XDestroyWindow(desktop.d, chat);
    XSync(desktop.d, False);
    EXPECT_FALSE(compose(still.generation));
    EXPECT_TRUE(listed(chat));
    const ExclusionLook after = look();
    EXPECT_FALSE(listed(chat)) << "a destroyed window leaves the set at the next look";
    EXPECT_TRUE(compose(after.generation));
  }
}

}  // namespace
}  // namespace capture
