#include "shell/window_events.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_clock.h"
#include "shell/shell_app.h"

namespace shell {
namespace {

struct Recorded {
  std::vector<std::optional<command::GuestRevoke>> revokes;
  int delayed_exits = 0;
};

FakeClock g_clock;
const session_windows::CloseGuardServices kNoThreads{
    g_clock, [](std::function<void()>) {},
    [](const framework::AppHandle&, const std::string&, session_windows::AskTaken,
       session_windows::AskAnswer) {}};

CloseOfMainThreads recording(Recorded& r) {
  return {[&r](framework::AppHandle, std::optional<command::GuestRevoke> record) {
            r.revokes.push_back(std::move(record));
          },
          [&r](framework::AppHandle) { ++r.delayed_exits; }};
}

TEST(WindowEvents, ClosingChatOrSafetyOnlyHides) {
  ShellApp app;
  Recorded r;
  const auto threads = recording(r);
  auto handle = app.handle();
  auto hook = [&](framework::Window& w, framework::WindowEvent& e) {
    handle_window_event(handle, threads, kNoThreads, w, e);
  };
  for (const char* label : {"chat", "safety"}) {
    auto& w = app.window(label);
    w.visible = true;
    framework::WindowEvent close(framework::WindowEvent::Kind::CloseRequested);
    hook(w, close);
    EXPECT_TRUE(close.close_prevented()) << label;
    EXPECT_FALSE(w.visible) << label;
  }
  EXPECT_TRUE(r.revokes.empty());
  EXPECT_EQ(r.delayed_exits, 0);
}

TEST(WindowEvents, ClosingMainHidesTakesTheRecordAndStartsBothExits) {
  ShellApp app;
  auto* info = app.handle().state<command::GuestRevokeInfo>();
  info->pair = command::GuestRevoke{"http://127.0.0.1:1", "tok"};
  Recorded r;
  const auto threads = recording(r);
  auto handle = app.handle();
  auto hook = [&](framework::Window& w, framework::WindowEvent& e) {
    handle_window_event(handle, threads, kNoThreads, w, e);
  };
  auto& main = app.window("main");
  main.visible = true;
  framework::WindowEvent close(framework::WindowEvent::Kind::CloseRequested);
  hook(main, close);
  EXPECT_TRUE(close.close_prevented());
  EXPECT_FALSE(main.visible);
  ASSERT_EQ(r.revokes.size(), 1u);
  ASSERT_TRUE(r.revokes[0].has_value());
  EXPECT_EQ(r.revokes[0]->host_token, "tok");
  EXPECT_FALSE(info->pair.has_value()) << "the record is taken, not copied";
  EXPECT_EQ(r.delayed_exits, 1);

  // A second close finds nothing to revoke but still starts both exits.
  framework::WindowEvent again(framework::WindowEvent::Kind::CloseRequested);
  hook(main, again);
  ASSERT_EQ(r.revokes.size(), 2u);
  EXPECT_FALSE(r.revokes[1].has_value());
  EXPECT_EQ(r.delayed_exits, 2);

  framework::WindowEvent destroyed(framework::WindowEvent::Kind::Destroyed);
  hook(main, destroyed);
  EXPECT_EQ(r.revokes.size(), 2u);
}

}  // namespace
}  // namespace shell
