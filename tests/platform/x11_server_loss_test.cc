// A connection marked to survive its X server: when the server goes away, the connection is left
// unusable and the process goes on (Xlib's default ends the process).
#include <gtest/gtest.h>

#include <optional>

#include "platform/x11_errors.h"
#include "support/xvfb_server.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace {

TEST(X11ServerLoss, AMarkedConnectionOutlivesItsServer) {
  std::optional<XvfbServer> server(XvfbServer::Options{});
  Display* d = XOpenDisplay(server->display().c_str());
  ASSERT_NE(d, nullptr);
  survive_server_loss(d);
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);
  server.reset();
  EXPECT_EQ(XPending(d), 0) << "the broken connection is read without ending the process";
  EXPECT_TRUE(x_server_gone(d));
  XCloseDisplay(d);
}

}  // namespace
