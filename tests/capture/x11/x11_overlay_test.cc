// The overlays on real X servers (Xvfb) of the test's own: where the windows lie, that clicks and
// focus pass them by, that they stay on top, what the screen shows, and that the program's capture
// shows the desktop beneath them.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>

#include "capture/annotations.h"
#include "capture/black_screen.h"
#include "capture/overlay_states.h"
#include "capture/watermark_overlay.h"
#include "platform/capture_exclusion.h"
#include "platform/clock.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/xvfb_server.h"
#include "x11_capture_fixture.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace capture {
namespace {

using Rgb = std::array<int, 3>;  // blue, green, red

// A client connection of the test's own.
struct Client {
  explicit Client(const std::string& name) : d(XOpenDisplay(name.c_str())) {
    if (d == nullptr) throw std::runtime_error("no display " + name);
  }
  ~Client() { XCloseDisplay(d); }

  // The top-level window of the given WM_CLASS, if any.
  std::optional<Window> find(const char* class_name) {
    for (Window w : stack()) {
      XClassHint hint{};
      if (XGetClassHint(d, w, &hint) == 0) continue;
      const bool match = std::string(hint.res_class) == class_name;
      XFree(hint.res_name);
      XFree(hint.res_class);
      if (match) return w;
    }
    return std::nullopt;
  }
  std::vector<Window> stack() {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
    std::vector<Window> out(children, children + n);
    if (children != nullptr) XFree(children);
    return out;
  }
  // The screen's pixel as blue, green, red.
  Rgb pixel(int x, int y) {
    XSync(d, False);
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<int>(p & 0xff), static_cast<int>((p >> 8) & 0xff),
            static_cast<int>((p >> 16) & 0xff)};
  }
  Display* d;
};

const Rgb kBlack{0, 0, 0}, kRed{0, 0, 255}, kGreen{0, 255, 0};

TEST(X11Overlays, BlackScreenCoversTheScreenLetsClicksThroughAndStaysOutOfTheCapture) {
  XvfbServer server({});
  ScopedEnv env;
  env.set("DISPLAY", server.display().c_str());
  PatternWindowProcess pattern(server.display(), "200x100+300+200");
  Client client(server.display());
  Window focus_before = 0;
  int revert = 0;
  XGetInputFocus(client.d, &focus_before, &revert);

  auto states = std::make_shared<OverlayStates>();
  const auto spawner = x11_overlay_spawner(states);
  ASSERT_TRUE(set_black_screen(true, *states, spawner));
  const auto black = client.find("TlpBlackScreenOverlay");
  ASSERT_TRUE(black);
  XWindowAttributes a;
  XGetWindowAttributes(client.d, *black, &a);
  EXPECT_EQ(a.x, -100);
  EXPECT_EQ(a.y, -100);
  EXPECT_EQ(a.width, 2120);
  EXPECT_EQ(a.height, 1280);
  EXPECT_TRUE(a.override_redirect);
  int count = -1, ordering = 0;
  XRectangle* input = XShapeGetRectangles(client.d, *black, ShapeInput, &count, &ordering);
  if (input != nullptr) XFree(input);
  EXPECT_EQ(count, 0) << "clicks go to the windows beneath";
  char* title = nullptr;
  XFetchName(client.d, *black, &title);
  EXPECT_STREQ(title, "Velmora");
  XFree(title);

  EXPECT_EQ(client.pixel(350, 220), kBlack) << "the person sees black";
  X11Capture x(server.display(), states->exclusion);
  DecodedImage image = x.frame();
  EXPECT_TRUE(near(image.at(350, 220), kRed)) << "the technician sees the desktop";
  // A change beneath the black window reaches the next frame.
  pattern.command("next");
  image = x.frame();
  EXPECT_TRUE(near(image.at(350, 220), kGreen));

  // The pattern window raises itself at each change; the black window goes above it again.
  EXPECT_TRUE(eventually([&] { return client.stack().back() == *black; }));
  Window focus_after = 0;
  XGetInputFocus(client.d, &focus_after, &revert);
  EXPECT_EQ(focus_after, focus_before);

  // Switched off only once the window is destroyed and out of the exclusion set.
  ASSERT_TRUE(set_black_screen(false, *states, spawner));
  EXPECT_FALSE(client.find("TlpBlackScreenOverlay"));
  const auto excluded = states->exclusion.windows().windows;
  EXPECT_EQ(std::ranges::find(excluded, *black), excluded.end());
  EXPECT_TRUE(eventually([&] { return client.pixel(350, 220) == kGreen; }));
}

TEST(X11Overlays, WithoutCompositeTheBlackScreenIsUnsupported) {
  XvfbServer server({{"1920x1080x24"}, {"-extension", "Composite"}});
  ScopedEnv env;
  env.set("DISPLAY", server.display().c_str());
  Client client(server.display());
  auto states = std::make_shared<OverlayStates>();
  auto result = set_black_screen(true, *states, x11_overlay_spawner(states));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text.starts_with("exclusion de capture indisponible: ")) << result.error().text;
  EXPECT_TRUE(result.error().text.ends_with(" [unsupported]")) << result.error().text;
  EXPECT_FALSE(client.find("TlpBlackScreenOverlay"));
}

// The watermark and annotation windows live as long as the process: one server for both.
TEST(X11Overlays, WatermarkAndStrokesOnTheScreenNotInThePicture) {
  XvfbServer server({});
  ScopedEnv env;
  env.set("DISPLAY", server.display().c_str());
  Client client(server.display());
  X11Capture x(server.display());
  (void)x.frame();  // the captured display: the whole screen
  auto states = std::make_shared<OverlayStates>();
  states->captured_area = x.area;
  states->exclusion = x.exclusion;
  const auto spawner = x11_overlay_spawner(states);
  // Fontconfig's first load, slow on a loaded machine, done here rather than inside the 3 s the
  // command waits for its window.
  {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 64);
    cairo_t* cr = cairo_create(surface);
    paint_watermark(cr, "Alice");
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }

  ASSERT_TRUE(set_watermark("Alice", *states, spawner));
  const Rgb box{55, 41, 31};
  EXPECT_TRUE(eventually([&] { return client.pixel(16, 16) == box; }));
  EXPECT_EQ(client.pixel(15, 15), kBlack) << "see-through beside the label";

  const double never = 9007199254740991.0;
  std::vector<NativeAnnotation> list{
      {"freehand", {{0.25, 0.5}, {0.75, 0.5}}, "#34c759", never},
      {"laser", {{0.5, 0.25}}, "#0a84ff", never},
  };
  ASSERT_TRUE(set_annotations(list, *states, spawner));
  EXPECT_TRUE(eventually([&] { return client.pixel(960, 540) == Rgb{89, 199, 52}; }));
  EXPECT_EQ(client.pixel(960, 270), (Rgb{255, 132, 10})) << "the laser dot";
  EXPECT_EQ(client.pixel(960, 300), kBlack);

  const auto annotations = client.find("TlpAnnotationOverlay");
  ASSERT_TRUE(annotations);
  DecodedImage image = x.frame();
  EXPECT_TRUE(near(image.at(960, 540), kBlack)) << "the stroke is not in the picture";
  EXPECT_TRUE(near(image.at(20, 20), kBlack)) << "nor the label";

  // The laser dot now expires 1.2 s from here: it goes at the first repaint after its expiry, with
  // no command to ask for it; the stroke stays.
  list[1].expiresAt = static_cast<double>(now_ms()) + 1200;
  ASSERT_TRUE(set_annotations(list, *states, spawner));
  EXPECT_TRUE(eventually([&] { return client.pixel(960, 270) == kBlack; }));
  EXPECT_EQ(client.pixel(960, 540), (Rgb{89, 199, 52}));
}

// Long strokes across the screen: the window's shape, as rectangles (one per run of drawn pixels
// in a row), is then more than one X request can carry.
TEST(X11Overlays, ManyLongStrokesAreDrawn) {
  XvfbServer server({});
  ScopedEnv env;
  env.set("DISPLAY", server.display().c_str());
  Client client(server.display());
  X11Capture x(server.display());
  (void)x.frame();  // the captured display: the whole screen
  auto states = std::make_shared<OverlayStates>();
  states->captured_area = x.area;
  states->exclusion = x.exclusion;
  const auto spawner = x11_overlay_spawner(states);

  const double never = 9007199254740991.0;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  // Red zigzags anywhere, then one stroke in `top` drawn over them across the middle.
  auto strokes = [&](int count, int points, const char* top) {
    std::vector<NativeAnnotation> list;
    for (int s = 0; s < count; ++s) {
      NativeAnnotation& a = list.emplace_back(NativeAnnotation{"freehand", {}, "#ff3b30", never});
      for (int p = 0; p < points; ++p) a.points.push_back({fraction(random), fraction(random)});
    }
    list.push_back({"freehand", {{0.25, 0.5}, {0.75, 0.5}}, top, never});
    return list;
  };
  struct Round {
    int count, points;
    const char* top;
    Rgb shown;
    int least_rectangles;  // in the window's shape as the server holds it (past one request's)
  };
  const Round rounds[]{{20, 50, "#34c759", {89, 199, 52}, 65535 / 2},
                       {60, 100, "#0a84ff", {255, 132, 10}, 0},
                       {20, 50, "#34c759", {89, 199, 52}, 65535 / 2}};
  auto& slot = states->slot(OverlayKind::Annotations);
  for (const Round& r : rounds) {
    SCOPED_TRACE(std::to_string(r.count) + " strokes of " + std::to_string(r.points) + " points");
    ASSERT_TRUE(set_annotations(strokes(r.count, r.points, r.top), *states, spawner));
    EXPECT_TRUE(eventually([&] { return client.pixel(960, 540) == r.shown; }));
    const auto window = client.find("TlpAnnotationOverlay");
    ASSERT_TRUE(window);
    int count = 0, ordering = 0;
    XRectangle* shape = XShapeGetRectangles(client.d, *window, ShapeBounding, &count, &ordering);
    if (shape != nullptr) XFree(shape);
    EXPECT_GT(count, r.least_rectangles);
    std::lock_guard lock(slot.mu);
    EXPECT_NE(slot.window, nullptr) << "the overlay's thread still runs";
  }
}

// A window manager puts a window into its frame some time after the window was shown, and makes a
// new frame each time it is shown again: the window excluded before that is left out with the
// frame it is in at each capture.
TEST(X11Overlays, AnExcludedWindowStaysOutOnceFramed) {
  XvfbServer server({});
  ScopedEnv env;
  env.set("DISPLAY", server.display().c_str());
  PatternWindowProcess pattern(server.display(), "200x100+300+200");
  Client client(server.display());
  const Window root = DefaultRootWindow(client.d);
  const unsigned long blue = 0x0000ff;
  const Window window = XCreateSimpleWindow(client.d, root, 0, 0, 300, 200, 0, 0, blue);
  XSync(client.d, False);
  const CaptureExclusion exclusion;
  ASSERT_TRUE(exclusion.exclude(window));

  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = blue;
  const Window frame = XCreateWindow(client.d, root, 250, 150, 320, 240, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XReparentWindow(client.d, window, frame, 10, 20);
  XMapWindow(client.d, window);
  XMapRaised(client.d, frame);
  XSync(client.d, False);
  EXPECT_EQ(client.pixel(350, 220), (Rgb{255, 0, 0})) << "the person sees the framed window";
  X11Capture x(server.display(), exclusion);
  EXPECT_TRUE(near(x.frame().at(350, 220), kRed)) << "the technician sees the desktop beneath";
  exclusion.stop_excluding(window);
}

}  // namespace
}  // namespace capture
