// A connection marked to survive its X server: when the server goes away, the connection is left
// unusable and the process goes on (Xlib's default ends the process); the program's hook runs once,
// on the first thread that finds the server gone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/x11_display.h"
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

// Two threads meet the loss at once on connections of their own (the clipboard's and the window
// control's, say): one of them runs the hook, neither ends the process. In a process of its own,
// since the hook runs once per process.
TEST(X11ServerLoss, TheHookRunsOnceWhateverTheThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<int> calls{0};
        on_x_server_lost([&calls] { calls.fetch_add(1); });
        std::optional<XvfbServer> server(XvfbServer::Options{});
        X11Display first(server->display());
        X11Display second(server->display());
        Display* a = *first.display();
        Display* b = *second.display();
        server.reset();
        std::thread one([a] { XSync(a, False); });
        std::thread two([b] { XSync(b, False); });
        one.join();
        two.join();
        const bool both_gone = x_server_gone(a) && x_server_gone(b);
        std::_Exit(calls.load() == 1 && both_gone ? 0 : 10 + calls.load());
      },
      testing::ExitedWithCode(0), "");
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
