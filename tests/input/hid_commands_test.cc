#include "input/hid_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "input/hid_runtime.h"
#include "input/sas_command.h"
#include "input_test_platform.h"
#include "command/jit_grant.h"
#include "shell/shell_app.h"
#include "support/mock_logind.h"
#include "support/stub_supervisor_process.h"

namespace input {
namespace {

using framework::Json;
using shell::show;

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(HidCommands, ArgumentsAndRefusals) {
  shell::ShellApp app;
  manage_test_input(app);
  struct Case {
    std::string_view command;
    Json body;
    std::string want;
  };
  const Case kCases[] = {
      {"send_mouse_input",
       {{"event", "Click"}},
       "error invalid args `event` for command `send_mouse_input`: invalid type: unit variant, "
       "expected struct Click"},
      {"send_mouse_input",
       {{"event", {{"Click", "Left"}}}},
       "error invalid args `event` for command `send_mouse_input`: invalid type: string "
       "\"Left\", expected struct Click"},
      {"send_mouse_input", Json::object(),
       "error command send_mouse_input missing required key event"},
      {"send_keyboard_input",
       {{"event", {{"KeyDown", {{"key_code", 65536}}}}}},
       "error invalid args `event` for command `send_keyboard_input`: invalid value: integer "
       "`65536`, expected u16"},
      {"send_keyboard_input",
       {{"event", {{"KeyDown", {{"key_code", 0}}}}}},
       "error Injection sur le bureau sécurisé refusée."},
      {"send_keyboard_input",
       {{"event", {{"KeyUp", {{"key_code", 255}}}}}},
       "error Injection sur le bureau sécurisé refusée."},
      {"send_keyboard_input",
       {{"event", {{"Text", {{"text", repeat("x", 1025)}}}}}},
       "error Injection sur le bureau sécurisé refusée."},
      {"inject_text", {{"text", repeat("x", 1025)}}, "error Text too long: 1025 chars (max 1024)"},
      {"inject_text",
       {{"text", 5}},
       "error invalid args `text` for command `inject_text`: invalid type: integer `5`, expected "
       "a string"},
      {"is_key_pressed",
       {{"keyCode", 70000}},
       "error invalid args `keyCode` for command `is_key_pressed`: invalid value: integer "
       "`70000`, expected u16"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(show(app.call(std::string(c.command), c.body)), c.want);
  }
}

TEST(HidCommands, ExpiredGrantRefusesInputButNotReleasesOrQueries) {
  shell::ShellApp app;
  manage_test_input(app);
  ASSERT_TRUE(app.grant().arm(1, "s", ""));
  EXPECT_EQ(show(app.call("send_mouse_input", Json{{"event", {{"Wheel", {{"delta", 120}}}}}})),
            "error Accès JIT expiré — injection HID suspendue.");
  EXPECT_EQ(
      show(app.call("send_keyboard_input", Json{{"event", {{"KeyDown", {{"key_code", 13}}}}}})),
      "error Accès JIT expiré — injection HID suspendue.");
  EXPECT_EQ(show(app.call("inject_text", Json{{"text", "a"}})),
            "error Accès JIT expiré — injection HID suspendue.");
  EXPECT_EQ(show(app.call("send_sas")), "error Accès JIT expiré — Ctrl+Alt+Suppr suspendu.");
  EXPECT_EQ(show(app.call("release_all_keys")), "ok null");
  EXPECT_EQ(show(app.call("is_key_pressed", Json{{"keyCode", 16}})), "ok false");
}

TEST(HidCommands, InputIsAnsweredBeforeItIsInjectedAndThenInjectedInOrder) {
  shell::ShellApp app;
  manage_test_input(app);
  auto& platform = TestInputPlatform::get();
  const std::size_t before = platform.sends().size();
  platform.hold(true);
  EXPECT_EQ(show(app.call("send_mouse_input", Json{{"event", {{"Click", {{"button", "Left"}}}}}})),
            "ok null");
  EXPECT_EQ(show(app.call("inject_text", Json{{"text", repeat("😀", 1000)}})), "ok null");
  EXPECT_EQ(
      show(app.call("send_keyboard_input", Json{{"event", {{"KeyDown", {{"key_code", 16}}}}}})),
      "ok null");
  EXPECT_EQ(platform.sends().size(), before);
  platform.hold(false);

  // The click, 1000 characters, the Shift key, then the releases: Shift is released last.
  EXPECT_EQ(show(app.call("release_all_keys")), "ok null");
  const auto sends = platform.sends(before + 1003);
  ASSERT_EQ(sends.size(), before + 1003);
  const std::vector<InputRecord> click = mouse_records(Click{}, {0, 0, 1920, 1080});
  EXPECT_EQ(sends[before], click);
  EXPECT_EQ(sends[before + 1], unicode_records(U'😀'));
  EXPECT_EQ(sends[before + 1001], (std::vector<InputRecord>{KeyInput{16, 0, 0}}));
  EXPECT_EQ(sends[before + 1002], (std::vector<InputRecord>{KeyInput{16, 0, key_flag::kKeyUp}}));
}

TEST(HidCommands, KeyStateFromTheReader) {
  shell::ShellApp app;
  manage_test_input(app);
  TestInputPlatform::get().set_keys_down({16, 1});
  EXPECT_EQ(show(app.call("is_key_pressed", Json{{"keyCode", 16}})), "ok true");
  EXPECT_EQ(show(app.call("is_key_pressed", Json{{"keyCode", 1}})), "ok true");
  EXPECT_EQ(show(app.call("is_key_pressed", Json{{"keyCode", 17}})), "ok false");
  TestInputPlatform::get().set_keys_down({});
}

TEST(HidCommands, SendSasSetsTheSupervisorsEvent) {
  shell::ShellApp app;
  StubEnvironment env;
  {
    StubSupervisor stub({nlohmann::json::object(), env.variables(), std::nullopt});
    EXPECT_EQ(show(app.call("send_sas")), "ok null");
    EXPECT_FALSE(stub.wait_for("sas").is_null());
  }
  EXPECT_EQ(show(app.call("send_sas")),
            "error Déclencheur SAS indisponible (le superviseur SYSTEM n'a pas créé l'event "
            "Global\\TessalineProSAS — service arrêté ou build superviseur obsolète) : No such "
            "file or directory (os error 2)");
}

// The command run on this thread, for the application of `app` (none when null).
std::string lock_workstation_now(framework::AppHandle* app = nullptr) {
  std::promise<std::string> answered;
  lock_workstation(framework::Invocation(
      "lock_workstation", Json::object(), "main", app,
      [&](framework::Answer a) { answered.set_value(a.ok ? "ok" : "error " + a.error); }));
  return answered.get_future().get();
}

TEST(HidCommands, LockWorkstationLocksOurLogindSessionEvenAfterExpiry) {
  shell::ShellApp app;
  ASSERT_TRUE(app.grant().arm(1, "s", ""));
  framework::AppHandle handle = app.handle();
  MockLogind logind;
  EXPECT_EQ(lock_workstation_now(&handle), "ok");
  EXPECT_NE(logind.session_calls().find("'Lock'"), std::string::npos);
}

TEST(HidCommands, LockWorkstationWithoutLogind) {
  ScopedEnv env;
  env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tlp-test-bus");
  env.set("XDG_SESSION_ID", "tlp-test");
  const std::string answer = lock_workstation_now();
  EXPECT_TRUE(answer.starts_with("error LockWorkStation: ")) << answer;
}

}  // namespace
}  // namespace input
