// The argument reader and the reply writer, through real commands where one reads the kind of
// argument, and through small handlers for the kinds no built command reads yet.
#include "command/args.h"

#include <gtest/gtest.h>

#include <cmath>

#include "capture/screen_service.h"
#include "capture/x11/x11_screen.h"
#include "command/reply.h"
#include "shell/command_table.h"
#include "shell/shell_app.h"
#include "support/json_test_types.h"

namespace command {
namespace {

using framework::Json;
using json_test::Point;
using json_test::Profile;

void read_profile(framework::Invocation inv) {
  Args args(inv);
  const auto profile = args.required<Profile>("profile");
  if (!profile) return;
  reply(inv, *profile);
}

void read_point(framework::Invocation inv) {
  Args args(inv);
  const auto point = args.required<Point>("point");
  if (!point) return;
  reply(inv, *point);
}

// Reads `diag` as free JSON, then `level` as an optional u8; answers what it read.
void read_optional(framework::Invocation inv) {
  Args args(inv);
  const auto diag = args.free_json("diag");
  if (!diag) return;
  const auto level = args.optional<std::uint8_t>("level");
  if (!level) return;
  reply(inv, Json{{"diag", diag->value_or("none")}, {"level", jsonio::write(*level)}});
}

// Sends "hello" on the channel handed over as `onOutput`.
void greet_channel(framework::Invocation inv) {
  Args args(inv);
  const auto channel = args.channel("onOutput");
  if (!channel) return;
  reply(inv, channel->send(Json("hello")));
}

Json parse(const char* text) {
  return Json::parse(text);
}

TEST(Args, ParameterResolution) {
  shell::ShellApp app;
  framework::AppHandle handle = app.handle();
  // The capture as start-up manages it (its X connection opens only when a command needs it),
  // so that init_capture reads its arguments as in the program.
  handle.manage(
      capture::ScreenService(capture::open_x11_screen(std::make_shared<capture::CapturedArea>(), {})));
  struct Case {
    std::string_view name;
    std::string command;
    shell::CommandHandler handler;  // null: the command's own handler, through the dispatcher
    framework::Body body;
    std::string want;
  };
  const Case kCases[] = {
      {"empty object", "set_active_viewers", nullptr, parse("{}"),
       "error command set_active_viewers missing required key count"},
      {"body not an object", "set_active_viewers", nullptr, parse("[3]"),
       "error command set_active_viewers missing required key count"},
      {"negative u32", "set_active_viewers", nullptr, parse(R"({"count":-1})"),
       "error invalid args `count` for command `set_active_viewers`: invalid value: integer "
       "`-1`, expected u32"},
      {"u32 overflow", "set_active_viewers", nullptr, parse(R"({"count":4294967296})"),
       "error invalid args `count` for command `set_active_viewers`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"text for a u32", "set_active_viewers", nullptr, parse(R"({"count":"3"})"),
       "error invalid args `count` for command `set_active_viewers`: invalid type: string \"3\", "
       "expected u32"},
      {"extra key ignored", "set_active_viewers", nullptr, parse(R"({"count":3,"other":true})"),
       "ok null"},
      {"null for a required text", "log_frontend", nullptr, parse(R"({"message":null})"),
       "error invalid args `message` for command `log_frontend`: invalid type: null, expected a "
       "string"},
      {"raw bytes where JSON is read", "log_frontend", nullptr, framework::Bytes{1, 2},
       "error command log_frontend expected a value for key message but the IPC call used a "
       "bytes payload"},
      {"snake_case key is absent", "init_capture", nullptr, parse(R"({"display_id":0})"),
       "error command init_capture missing required key displayId"},
      {"enumeration by name", "t", read_profile, parse(R"({"profile":"High"})"), "ok \"High\""},
      {"enumeration as a one-key map", "t", read_profile, parse(R"({"profile":{"Main":null}})"),
       "ok \"Main\""},
      {"enumeration map with two keys", "t", read_profile,
       parse(R"({"profile":{"Main":null,"High":null}})"),
       "error invalid args `profile` for command `t`: invalid value: map, expected map with a "
       "single key"},
      {"enumeration in lower case", "t", read_profile, parse(R"({"profile":"main"})"),
       "error invalid args `profile` for command `t`: unknown variant `main`, expected one of "
       "`Baseline`, `Main`, `High`"},
      {"structure as an array", "t", read_point, parse(R"({"point":[1,2.5]})"),
       "ok {\"x\":1.0,\"y\":2.5}"},
      {"structure array one short", "t", read_point, parse(R"({"point":[1]})"),
       "error invalid args `point` for command `t`: invalid length 1, expected struct Point with "
       "2 elements"},
      {"optional and free JSON absent", "t", read_optional, parse("{}"),
       "ok {\"diag\":\"none\",\"level\":null}"},
      {"optional and free JSON null", "t", read_optional, parse(R"({"diag":null,"level":null})"),
       "ok {\"diag\":\"none\",\"level\":null}"},
      {"optional present", "t", read_optional, parse(R"({"diag":{"a":[1]},"level":7})"),
       "ok {\"diag\":{\"a\":[1]},\"level\":7}"},
      {"optional out of range", "t", read_optional, parse(R"({"level":256})"),
       "error invalid args `level` for command `t`: invalid value: integer `256`, expected u8"},
      {"first failure wins", "t", read_optional, parse(R"({"diag":1,"level":"x"})"),
       "error invalid args `level` for command `t`: invalid type: string \"x\", expected u8"},
      {"channel", "t", greet_channel, parse(R"({"onOutput":"__CHANNEL__:7"})"), "ok null"},
      {"channel missing", "t", greet_channel, parse("{}"),
       "error command t missing required key onOutput"},
      {"not a channel", "t", greet_channel, parse(R"({"onOutput":"7"})"),
       "error invalid args `onOutput` for command `t`: invalid value: \"7\", expected a channel"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.handler == nullptr) {
      EXPECT_EQ(shell::show(app.call(c.command, c.body)), c.want);
      continue;
    }
    std::optional<framework::Answer> answer;
    c.handler(framework::Invocation(c.command, c.body, "main", &handle,
                                    [&](framework::Answer a) { answer = std::move(a); }));
    ASSERT_TRUE(answer);
    EXPECT_EQ(shell::show(*answer), c.want);
  }
  // The channel's message reached the calling page.
  const auto delivered = app.fake().delivered();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].window_label, "main");
  EXPECT_EQ(delivered[0].channel, 7u);
  EXPECT_EQ(std::get<Json>(delivered[0].message), Json("hello"));
}

TEST(Reply, WritesNonFiniteAsNullRawBytesAndRefusesTextThatIsNotUtf8) {
  struct Case {
    std::string_view name;
    std::function<void(framework::Invocation&)> write;
    std::string want;
  };
  const Case kCases[] = {
      {"infinity in an optional", [](auto& inv) { reply(inv, std::optional<double>(INFINITY)); },
       "ok null"},
      {"nothing", [](auto& inv) { reply(inv, nullptr); }, "ok null"},
      {"a list",
       [](auto& inv) {
         reply(inv, std::vector<float>{1.5f, NAN});
       },
       "ok [1.5,null]"},
      {"raw bytes",
       [](auto& inv) {
         reply_bytes(inv, {0xff, 0xd8, 0});
       },
       "ok 3 bytes"},
      {"a failed result", [](auto& inv) { reply(inv, Result<int>(fail("Échec (code 5)."))); },
       "error Échec (code 5)."},
      {"text that is not UTF-8", [](auto& inv) { reply(inv, std::string("a\xff")); },
       "error [json.exception.type_error.316] invalid UTF-8 byte at index 1: 0xFF"},
      {"a surrogate past a run of ASCII, in a list",
       [](auto& inv) {
         reply(inv, std::vector<std::string>{"ok", std::string(20, 'A') + "\xed\xa0\x80"});
       },
       "error [json.exception.type_error.316] invalid UTF-8 byte at index 21: 0xA0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<framework::Answer> answer;
    framework::Invocation inv("t", Json::object(), "main", nullptr,
                              [&](framework::Answer a) { answer = std::move(a); });
    c.write(inv);
    ASSERT_TRUE(answer);
    EXPECT_EQ(shell::show(*answer), c.want);
  }
}

}  // namespace
}  // namespace command
