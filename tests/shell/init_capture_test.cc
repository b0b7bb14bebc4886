#include "shell/init_capture.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/panic.h"
#include "shell/shell_app.h"
#include "support/log_capture.h"

namespace shell {
namespace {

using framework::Json;

std::string run(const Json& body, const CaptureInit& initialise) {
  std::optional<framework::Answer> answer;
  run_init_capture(framework::Invocation("init_capture", body, "main", nullptr,
                                         [&](framework::Answer a) { answer = std::move(a); }),
                   initialise);
  return answer ? show(*answer) : "no answer";
}

TEST(InitCapture, AnswersTheInitialisationsOutcomeAndContainsItsPanic) {
  struct Case {
    std::string_view name;
    Json body;
    CaptureInit initialise;
    std::string want;
    std::vector<std::string> log;
  };
  const std::string kLine = "INFO tessaline_pro::screen: Initializing screen capture for display ";
  const Case kCases[] = {
      {"success", {{"displayId", 2}}, [](std::uint32_t) -> Result<void> { return {}; },
       "ok null", {kLine + "2"}},
      {"failure", {{"displayId", 0}},
       [](std::uint32_t) -> Result<void> { return fail("DXGI capture not initialized"); },
       "error DXGI capture not initialized", {kLine + "0"}},
      {"panic", {{"displayId", 0}}, [](std::uint32_t) -> Result<void> { panic("écran perdu"); },
       "error panic dans init_capture",
       {kLine + "0",
        "ERROR tessaline_pro::screen: PANIC capturé dans init_capture — capture KO, HID préservé"}},
      {"bad argument", {{"displayId", -1}},
       [](std::uint32_t) -> Result<void> { ADD_FAILURE() << "ran"; return {}; },
       "error invalid args `displayId` for command `init_capture`: invalid value: integer `-1`, "
       "expected u32",
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(run(c.body, c.initialise), c.want);
    EXPECT_EQ(log.records(), c.log);
  }
}

// On the main thread a panic would end the process; the guard keeps it to the command.
TEST(InitCaptureDeathTest, APanicOnTheMainThreadLeavesTheProcessRunning) {
  EXPECT_EXIT(
      {
        mark_main_thread();
        const std::string answer =
            run({{"displayId", 1}}, [](std::uint32_t) -> Result<void> { panic("écran perdu"); });
        std::exit(answer == "error panic dans init_capture" ? 7 : 1);
      },
      testing::ExitedWithCode(7), "écran perdu");
}

}  // namespace
}  // namespace shell
