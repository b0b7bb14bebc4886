// A connection marked to survive its X server: when the server goes away, the connection is left
// unusable and the process goes on (Xlib's default ends the process).
#include <gtest/gtest.h>

#include <cstdlib>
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

// An overlay's thread closes its connection when its server goes, which may be while the process
// ends and its statics are destroyed: here the trap is closed by an exit handler that runs after
// the statics' (the sanitizers see a use after free if the trap registry is one of them).
TEST(X11ServerLoss, AConnectionClosedAsTheProcessEndsIsSafe) {
  EXPECT_EXIT(
      {
        static X11ErrorTrap* trap = nullptr;
        std::atexit([] { delete trap; });  // before the registry exists: runs after its end
        trap = new X11ErrorTrap(reinterpret_cast<_XDisplay*>(0x1));  // a key, never dereferenced
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
