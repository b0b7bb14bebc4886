// The process's X error handler runs inside the Xlib call that met the error, on whichever thread
// and connection. A connection that grabbed the server (the window hold does, for a look and a
// move) can meet an error there while another thread opens a connection, which waits on the
// grabbed server holding a lock of the whole library: the handler must need nothing of that
// lock, or neither thread ever goes on.
#include "platform/x11_errors.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/xvfb_server.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace {

TEST(X11Errors, AnErrorUnderAGrabWhileAnotherThreadConnectsEndsItsCall) {
  // A forked child, without a new start: the X server is the parent's, started before the child's
  // pipe exists, so a child ended by its alarm leaves nothing holding that pipe.
  GTEST_FLAG_SET(death_test_style, "fast");
  XvfbServer server(XvfbServer::Options{});
  const std::string name = server.display();
  EXPECT_EXIT(
      {
        alarm(30);  // a deadlock ends the child by its signal, which fails the test
        XInitThreads();
        install_x11_error_handler();
        Display* grabbing = XOpenDisplay(name.c_str());
        if (grabbing == nullptr) std::_Exit(2);
        XGrabServer(grabbing);
        XSync(grabbing, False);
        std::thread opening([&name] {
          Display* d = XOpenDisplay(name.c_str());
          if (d != nullptr) XCloseDisplay(d);
        });
        // Let the other thread reach the server, which answers no new connection while grabbed.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        XWindowAttributes attrs{};
        const Status found = XGetWindowAttributes(grabbing, 0x1fffffff, &attrs);  // no such window
        XUngrabServer(grabbing);
        XSync(grabbing, False);
        opening.join();
        XCloseDisplay(grabbing);
        std::_Exit(found == 0 ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

// A trapped connection still learns its first error, described as Xlib describes it.
TEST(X11Errors, ATrapTakesItsConnectionsFirstError) {
  XvfbServer server(XvfbServer::Options{});
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr);
  {
    X11ErrorTrap trap(d);
    XWindowAttributes attrs{};
    EXPECT_EQ(XGetWindowAttributes(d, 0x1fffffff, &attrs), 0);
    const auto failure = trap.sync_and_take_failure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, BadWindow);
    EXPECT_NE(failure->description.find("BadWindow"), std::string::npos) << failure->description;
    EXPECT_FALSE(trap.sync_and_take().has_value()) << "taken once";
  }
  XCloseDisplay(d);
}

}  // namespace
