// The cost of one frame request (capture_frame_jpeg_bin, without the bridge) on a 1920 × 1080
// Xvfb of its own, beside the bare work it cannot avoid: XShmGetImage of the screen and
// tjCompress2 (BGRX, quality 90, 4:2:0) of that image, in the same run. The screen holds a
// window with a detailed picture under a few small ones, and a square of the picture changes
// before each iteration; a third run leaves the screen and the pointer still. Then the same
// changing frame request with the black screen on (the frame composed without it), and one
// repaint of the annotation overlay over the whole screen, from the command to the screen.
// The black-screen run comes after the runs without it: the capture exclusion it starts lasts
// for the process.
//
//   build/dev/tests/bench/tlp_capture_benchmark [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "capture/annotations.h"
#include "capture/black_screen.h"
#include "capture/overlay_states.h"
#include "capture/screen_commands.h"
#include "capture/screen_service.h"
#include "capture/x11/x11_screen.h"
#include "shell/shell_app.h"
#include "support/xvfb_server.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The benchmark's own connection, which paints the screen: a window with a detailed picture over
// all but the screen's last row, and three small plain windows above it. Each change also draws
// a pixel of the root's last row, so that every changed frame is captured and encoded again.
class Painter {
 public:
  explicit Painter(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (d_ == nullptr) throw std::runtime_error("no display");
    const Window root = DefaultRootWindow(d_);
    canvas_ = XCreateSimpleWindow(d_, root, 0, 0, kWidth, kHeight - 1, 0, 0, 0);
    XMapWindow(d_, canvas_);
    for (int i = 0; i < 3; ++i) {
      const Window w = XCreateSimpleWindow(d_, root, 200 + 500 * i, 150 + 200 * i, 400, 300, 0, 0,
                                           0x204060u * static_cast<unsigned>(i + 1));
      XMapWindow(d_, w);
    }
    gc_ = XCreateGC(d_, canvas_, 0, nullptr);
    XSync(d_, False);
    paint();
  }
  ~Painter() {
    XFreeGC(d_, gc_);
    XCloseDisplay(d_);
  }
  // Gradients with fine detail: an encoder has real work, as with a desktop of text and icons.
  void paint() {
    XImage* image = XCreateImage(d_, DefaultVisual(d_, 0), DefaultDepth(d_, 0), ZPixmap, 0,
                                 static_cast<char*>(std::malloc(kWidth * kHeight * 4)), kWidth,
                                 kHeight, 32, 0);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const unsigned long r = (x * 255 / kWidth) ^ ((y / 3) & 0x1f);
        const unsigned long g = (y * 255 / kHeight) ^ ((x / 5) & 0x3f);
        const unsigned long b = ((x + y) & 0xff) ^ ((x * y) & 0x0f);
        XPutPixel(image, x, y, (r << 16) | (g << 8) | b);
      }
    }
    XPutImage(d_, canvas_, gc_, image, 0, 0, 0, 0, kWidth, kHeight - 1);
    XDestroyImage(image);
    XSync(d_, False);
  }
  // A 200 × 200 square of a new colour.
  void change() {
    XSetForeground(d_, gc_, (++n_ * 0x3f1f7u) & 0xffffff);
    XFillRectangle(d_, canvas_, gc_, 860, 440, 200, 200);
    XDrawPoint(d_, DefaultRootWindow(d_), gc_, static_cast<int>(n_ % kWidth), kHeight - 1);
    XSync(d_, False);
  }
  // The screen's pixel as 0xRRGGBB.
  unsigned long pixel(int x, int y) {
    XImage* image = XGetImage(d_, DefaultRootWindow(d_), x, y, 1, 1, AllPlanes, ZPixmap);
    const unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return p;
  }

 private:
  Display* d_;
  Window canvas_ = 0;
  GC gc_ = nullptr;
  unsigned n_ = 0;
};

struct Setup {
  // The overlays open $DISPLAY.
  Setup() : server({{"1920x1080x24"}, {}}), painter(server.display()) {
    ::setenv("DISPLAY", server.display().c_str(), 1);
  }
  XvfbServer server;
  Painter painter;
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_BareShmGetImageAndCompress(benchmark::State& state) {
  Setup& s = setup();
  Display* d = XOpenDisplay(s.server.display().c_str());
  XShmSegmentInfo info{};
  XImage* image = XShmCreateImage(d, DefaultVisual(d, 0), DefaultDepth(d, 0), ZPixmap, nullptr,
                                  &info, kWidth, kHeight);
  info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * kHeight,
                      IPC_CREAT | 0600);
  info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  XShmAttach(d, &info);
  XSync(d, False);
  shmctl(info.shmid, IPC_RMID, nullptr);
  tjhandle tj = tjInitCompress();
  unsigned long capacity = tjBufSize(kWidth, kHeight, TJSAMP_420);
  unsigned char* jpeg = tjAlloc(static_cast<int>(capacity));
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.painter.change();
    state.ResumeTiming();
    XShmGetImage(d, DefaultRootWindow(d), image, 0, 0, AllPlanes);
    unsigned long size = capacity;
    tjCompress2(tj, reinterpret_cast<unsigned char*>(image->data), kWidth, kWidth * 4, kHeight,
                TJPF_BGRX, &jpeg, &size, TJSAMP_420, 90, TJFLAG_NOREALLOC);
    bytes = size;
  }
  state.counters["jpeg_KB"] = static_cast<double>(bytes) / 1024;
  tjFree(jpeg);
  tjDestroy(tj);
  XShmDetach(d, &info);
  image->data = nullptr;
  XDestroyImage(image);
  shmdt(info.shmaddr);
  XCloseDisplay(d);
}

// The program's capture over the benchmark's server, managed as start-up manages it, and one
// frame request as the page sends it (the table's handler called on this thread).
struct Program {
  explicit Program(const std::string& display) {
    app.handle().manage(capture::ScreenService(
        capture::open_x11_screen(std::make_shared<capture::CapturedArea>(), {}, display)));
  }
  shell::ShellApp app;

  std::size_t request() {
    std::size_t size = 0;
    framework::AppHandle handle = app.handle();
    capture::capture_frame_jpeg_bin(framework::Invocation(
        "capture_frame_jpeg_bin", framework::Json{{"displayId", 0}, {"quality", 90}, {"scale", 1}},
        "main", &handle, [&](framework::Answer a) {
          if (!a.ok) throw std::runtime_error(a.error);
          size = std::get<framework::Bytes>(a.reply).size();
        }));
    return size;
  }
};

// One frame request after each change of the screen, the change itself not timed.
void request_changed_frames(benchmark::State& state, Setup& s) {
  Program program(s.server.display());
  program.request();
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.painter.change();
    state.ResumeTiming();
    bytes = program.request();
  }
  state.counters["jpeg_KB"] = static_cast<double>(bytes - 8) / 1024;
}

void BM_CaptureFrameJpegBinChanged(benchmark::State& state) {
  request_changed_frames(state, setup());
}

void BM_CaptureFrameJpegBinUnchanged(benchmark::State& state) {
  Setup& s = setup();
  Program program(s.server.display());
  s.painter.change();
  program.request();
  for (auto _ : state) benchmark::DoNotOptimize(program.request());
}

void BM_CaptureFrameJpegBinChangedUnderTheBlackScreen(benchmark::State& state) {
  Setup& s = setup();
  auto overlays = std::make_shared<capture::OverlayStates>();
  const auto spawner = capture::x11_overlay_spawner(overlays);
  if (auto on = capture::set_black_screen(true, *overlays, spawner); !on) {
    state.SkipWithError(on.error().text.c_str());
    return;
  }
  s.painter.paint();  // the windows' contents, now in their own pixmaps
  request_changed_frames(state, s);
  (void)capture::set_black_screen(false, *overlays, spawner);
}

// From set_annotations to the new colour on the screen: the overlay's thread paints the strokes
// over the whole screen, derives the shape from the see-through colour and puts the image.
void BM_AnnotationRepaint(benchmark::State& state) {
  Setup& s = setup();
  auto overlays = std::make_shared<capture::OverlayStates>();
  const auto spawner = capture::x11_overlay_spawner(overlays);
  const double never = 9007199254740991.0;
  const char* colours[] = {"#34c759", "#ff3b30"};
  const unsigned long pixels[] = {0x34c759, 0xff3b30};
  auto list = [&](int i) {
    return std::vector<capture::NativeAnnotation>{
        {"freehand", {{0.1, 0.5}, {0.3, 0.2}, {0.5, 0.5}, {0.7, 0.8}, {0.9, 0.5}}, colours[i], never},
        {"arrow", {{0.2, 0.8}, {0.8, 0.2}}, colours[i], never},
        {"circle", {{0.4, 0.4}, {0.6, 0.6}}, colours[i], never},
        {"laser", {{0.5, 0.25}}, colours[i], never},
    };
  };
  int i = 0;
  for (auto _ : state) {
    i ^= 1;
    if (auto set = capture::set_annotations(list(i), *overlays, spawner); !set) {
      state.SkipWithError(set.error().text.c_str());
      return;
    }
    while (s.painter.pixel(960, 270) != pixels[i]) {
    }
  }
  (void)capture::set_annotations({}, *overlays, spawner);
}

}  // namespace

BENCHMARK(BM_BareShmGetImageAndCompress)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CaptureFrameJpegBinChanged)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CaptureFrameJpegBinUnchanged)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CaptureFrameJpegBinChangedUnderTheBlackScreen)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_AnnotationRepaint)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
