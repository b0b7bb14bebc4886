// The diagnostics' view of a real X server: a private Xvfb, the recording client (named like an
// application and answering _NET_WM_PING) and a bare window of the test's own that never reads
// its events.
#include "input/x11/x11_desktop_inspector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "input/input_diagnostics.h"
#include "input/token_integrity.h"
#include "platform/process_runner.h"
#include "support/input_recorder.h"
#include "support/scoped_env.h"
#include "support/xvfb_server.h"

// Last: Xlib's macros (None, Bool) would rename names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace input {
namespace {

class X11DesktopInspectorTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    server_ = std::make_unique<XvfbServer>(
        XvfbServer::Options{.screens = {"1280x800x24"}, .extra_args = {}});
    env_.set("DISPLAY", server_->display().c_str());
    recorder_ = std::make_unique<InputRecorder>();
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    inspector_ = make_x11_desktop_inspector();
  }
  void TearDown() override {
    inspector_.reset();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // A window of ours at (100, 100), 50×50, above the recorder; it takes _NET_WM_PING but never
  // answers, since this connection reads no events.
  Window bare_window() {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window w =
        XCreateWindow(display_, DefaultRootWindow(display_), 100, 100, 50, 50, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
    XSetWMProtocols(display_, w, &ping, 1);
    XMapRaised(display_, w);
    XSync(display_, False);
    return w;
  }

  std::string own_integrity() const {
    return integrity_level_name(read_token_integrity_rid(ProcessToken{::geteuid(), {}}));
  }

  std::unique_ptr<XvfbServer> server_;
  ScopedEnv env_;
  std::unique_ptr<InputRecorder> recorder_;
  Display* display_ = nullptr;
  std::unique_ptr<DesktopInspector> inspector_;
};

TEST_F(X11DesktopInspectorTest, DescribesTheWindowUnderAPoint) {
  const WindowDescription recorder = inspector_->describe_window_at({10, 10});
  EXPECT_EQ(recorder.class_name, "TlpInputRecorder");
  EXPECT_EQ(recorder.title, "Enregistreur d'entrées ✓");
  EXPECT_EQ(recorder.image_name, "tlp-input-recorder");
  EXPECT_EQ(recorder.integrity, own_integrity());
  EXPECT_EQ(inspector_->window_at_hangs({10, 10}), WindowHang::Responsive);

  const Window w = bare_window();
  const WindowDescription bare = inspector_->describe_window_at({120, 120});
  EXPECT_EQ(bare.class_name, "");
  EXPECT_EQ(bare.title, "");
  EXPECT_EQ(bare.image_name, "");
  EXPECT_EQ(bare.integrity, "illisible");
  EXPECT_EQ(inspector_->window_at_hangs({120, 120}), WindowHang::Hung);
  // Without the protocol the hang cannot be asked.
  XSetWMProtocols(display_, w, nullptr, 0);
  XSync(display_, False);
  EXPECT_EQ(inspector_->window_at_hangs({120, 120}), WindowHang::NoWindow);

  // Off the screen nothing is there.
  const WindowDescription none = inspector_->describe_window_at({-20, -20});
  EXPECT_EQ(none.class_name, "");
  EXPECT_EQ(none.integrity, "");
  EXPECT_EQ(inspector_->window_at_hangs({-20, -20}), WindowHang::NoWindow);
}

TEST_F(X11DesktopInspectorTest, ForegroundAndCursor) {
  EXPECT_FALSE(inspector_->foreground_window());  // no window manager names one
  EXPECT_EQ(inspector_->foreground_hangs(), WindowHang::NoWindow);

  const Window w = bare_window();
  const std::string title(300, 'T');
  XStoreName(display_, w, title.c_str());  // WM_NAME only
  const long pid = ::getpid();
  XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  const long active = static_cast<long>(w);
  XChangeProperty(display_, DefaultRootWindow(display_),
                  XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&active), 1);
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 321, 123);
  XSync(display_, False);

  const auto fg = inspector_->foreground_window();
  ASSERT_TRUE(fg);
  EXPECT_EQ(fg->pid, static_cast<std::uint32_t>(pid));
  EXPECT_EQ(fg->title, std::string(256, 'T'));
  EXPECT_EQ(fg->integrity_rid, read_token_integrity_rid(ProcessToken{::geteuid(), {}}));
  EXPECT_EQ(inspector_->foreground_hangs(), WindowHang::Hung);
  EXPECT_EQ(inspector_->cursor_position(), (CursorPoint{321, 123}));
  // The title of the window under a point is read up to 128 units.
  EXPECT_EQ(inspector_->describe_window_at({110, 110}).title, std::string(128, 'T'));
}

}  // namespace
}  // namespace input
