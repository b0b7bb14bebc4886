#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>

#include "platform/panic.h"
#include "shell/command_table.h"
#include "shell/shell_app.h"

namespace shell {
namespace {

using framework::Json;

TEST(CommandTable, HoldsTheCommandsOfEveryFeatureOnce) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), 212u);
  // How many names have each length: a cross-check of the table's spelling.
  const std::map<std::size_t, int> kLengths = {
      {7, 1},   {8, 1},   {9, 2},   {10, 7},  {11, 11}, {12, 10}, {13, 12}, {14, 12}, {15, 11},
      {16, 18}, {17, 14}, {18, 21}, {19, 17}, {20, 13}, {21, 13}, {22, 16}, {23, 12}, {24, 7},
      {25, 1},  {26, 1},  {27, 3},  {28, 3},  {29, 1},  {30, 2},  {31, 1},  {33, 2}};
  std::map<std::size_t, int> lengths;
  std::set<std::string_view> async;
  for (const Command& c : table) {
    ++lengths[c.name.size()];
    if (c.kind == CommandKind::Async) async.insert(c.name);
    // Every name reaches its own row and no other.
    EXPECT_EQ(find_command(c.name), &c) << c.name;
    EXPECT_EQ(c.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"),
              std::string_view::npos)
        << c.name;
  }
  EXPECT_EQ(lengths, kLengths);
  EXPECT_EQ(async, (std::set<std::string_view>{
                       "ui_heartbeat",
                       "host_signaling_state",
                       "ui_breadcrumb",
                       "client_station_enroll",
                       "client_station_refresh",
                       "client_station_clear",
                       "client_station_consume_code",
                       "client_station_dismiss_code_error",
                       "secure_opt_in_disable",
                       "pick_installer_file",
                       "open_external_url",
                       "lock_workstation",
                       "run_approved_script",
                       "install_approved_app",
                       "approve_uac",
                       "audit_uac_action",
                       "request_reboot",
                       "write_prelogin_config",
                       "disarm_prelogin_host",
                       "init_audio",
                       "get_clipboard_text",
                       "set_clipboard_text",
                       "get_clipboard_content",
                       "sync_remote_clipboard",
                       "get_clipboard_image_png",
                       "set_clipboard_image_png",
                       "get_clipboard_file_list",
                       "set_clipboard_files",
                       "clip_probe",
                       "diagnose_input_target",
                       "capture_frame",
                       "capture_frame_jpeg",
                       "capture_frame_jpeg_bin",
                       "collect_inventory",
                       "collect_telemetry",
                       "pm_list_processes",
                       "pm_list_services",
                       "pm_service_action",
                       "pm_service_startup",
                       "wake_send_magic_packet",
                       "save_qr_png",
                       "print_qr_png",
                       "reveal_in_explorer",
                       "decrypt_recording",
                       "set_black_screen",
                       "set_watermark",
                       "set_annotations",
                   }));
}

TEST(Dispatcher, MatchesExactBytesOnly) {
  ShellApp app;
  const std::string kUnknown[] = {
      "",
      "GET_STATUS",
      "Get_status",
      "get_status ",
      " get_status",
      std::string("get_status\0", 11),
      "jit_ar",
      "jit_arm_",
      "capture_frame_jpeg_bi",
      "get_machine_i",
      std::string(200, 'a'),
      "get_status" + std::string(190, '_'),
  };
  for (const auto& name : kUnknown) {
    SCOPED_TRACE(name);
    EXPECT_EQ(find_command(name), nullptr);
    EXPECT_EQ(show(app.call(name)), "error Command " + name + " not found");
  }
  // Names that begin with a whole other name, or differ only at the end, are each their own.
  for (const char* name : {"capture_frame", "capture_frame_jpeg", "capture_frame_jpeg_bin"}) {
    EXPECT_EQ(show(app.call_async(name)),
              std::string("error command ") + name + " missing required key displayId");
  }
  EXPECT_EQ(show(app.call("set_clipboard_image")),
            "error command set_clipboard_image missing required key data");
  EXPECT_EQ(show(app.call_async("set_annotations")),
            "error command set_annotations missing required key annotations");
  EXPECT_EQ(show(app.call_async("set_black_screen")),
            "error command set_black_screen missing required key on");
  EXPECT_EQ(show(app.call("jit_arm")), "error command jit_arm missing required key expiresAtMs");
  EXPECT_EQ(show(app.call("get_status")), "ok \"offline\"");
  EXPECT_EQ(show(app.call("get_machine_id")), "ok \"123456789\"");
}

TEST(Dispatcher, SynchronousAnswersBeforeReturningAsynchronousLater) {
  command::AsyncRuntime runtime(1, 1);
  Dispatcher dispatcher(runtime);

  std::optional<framework::Answer> sync_answer;
  EXPECT_TRUE(dispatcher.dispatch_command(
      framework::Invocation("encode_frame", Json::object(), "main", nullptr,
                            [&](framework::Answer a) { sync_answer = std::move(a); })));
  ASSERT_TRUE(sync_answer);
  EXPECT_EQ(sync_answer->error, "command encode_frame missing required key frameData");

  std::promise<std::string> answered_on;
  std::promise<void> hold;
  std::shared_future<void> held = hold.get_future().share();
  // The task waits until dispatch_command has returned, so the answer cannot come before.
  runtime.spawn([held] { held.wait(); });
  EXPECT_TRUE(dispatcher.dispatch_command(framework::Invocation(
      "ui_breadcrumb", Json::object(), "main", nullptr,
      [&](framework::Answer a) { answered_on.set_value(current_thread_name() + " " + a.error); })));
  hold.set_value();
  EXPECT_EQ(answered_on.get_future().get(),
            "async-worker-0 command ui_breadcrumb missing required key crumb");
}

}  // namespace
}  // namespace shell
