// The AT-SPI focus probe against a real GTK 3 window on an Xvfb server of the test's own, with
// openbox as window manager and a private session bus (on which the accessibility bus starts on
// demand).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "input/x11/atspi_focus_probe.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/xvfb_server.h"

using namespace input;
using std::chrono::milliseconds;

namespace {

// The verdict of the probe, asked until it gives `want` or 10 s have passed (the accessibility
// bus and the application's registration take a moment).
bool probe_reaches(FocusProbe& probe, bool want) {
  for (int i = 0; i < 100; ++i) {
    const bool got = text_focus_verdict(probe.caret(), probe.focused_element(),
                                        [&] { return probe.foreground_elevated(); });
    if (got == want) return true;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return false;
}

}  // namespace

TEST(AtspiFocusProbe, EntryThenButtonThenNoBus) {
  XvfbServer xvfb({});
  ScopedEnv env;
  env.set("DISPLAY", xvfb.display().c_str());
  env.set("DBUS_SESSION_BUS_ADDRESS", nullptr);
  env.set("NO_AT_BRIDGE", nullptr);
  env.set("GTK_A11Y", nullptr);

  ChildProcess wm({"openbox"});
  // Without a session bus the focused element is unknown, and the answer follows the (absent)
  // caret.
  {
    auto probe = open_atspi_focus_probe();
    ASSERT_NE(probe, nullptr);
    EXPECT_FALSE(probe->focused_element().has_value());
  }

  ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--print-address"});
  const auto address = bus.read_line(milliseconds(10'000));
  ASSERT_TRUE(address.has_value());
  env.set("DBUS_SESSION_BUS_ADDRESS", address->c_str());

  // Debian's own interpreter, where python3-gi installs the GTK bindings.
  ChildProcess fixture({"/usr/bin/python3", TLP_GTK_FOCUS_FIXTURE});
  ASSERT_EQ(fixture.read_line(milliseconds(20'000)), "ready");

  auto probe = open_atspi_focus_probe();
  ASSERT_NE(probe, nullptr);
  EXPECT_TRUE(probe_reaches(*probe, true));
  const auto entry = probe->focused_element();
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->control, FocusControl::Edit);
  EXPECT_TRUE(entry->value_pattern);
  EXPECT_TRUE(entry->value_writable);
  EXPECT_TRUE(entry->text_pattern);

  ASSERT_EQ(::kill(fixture.pid(), SIGUSR1), 0);
  ASSERT_EQ(fixture.read_line(milliseconds(5'000)), "button");
  EXPECT_TRUE(probe_reaches(*probe, false));
  const auto button = probe->focused_element();
  ASSERT_TRUE(button.has_value());
  EXPECT_EQ(button->control, FocusControl::Other);
  EXPECT_FALSE(button->value_pattern);
  EXPECT_FALSE(button->text_pattern);
}
