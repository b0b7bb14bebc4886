// The temperature warm-up as the page calls it, over the temperature cache managed as start-up
// manages it, with a scripted supervisor pipe.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <thread>

#include "shell/shell_app.h"
#include "supervisor_pipe/cpu_temp.h"
#include "supervisor_pipe/frame.h"
#include "supervisor_pipe/testing/fake_pipe.h"

namespace supervisor {
namespace {

TEST(CpuTempCommand, WarmUpRefreshesTheCacheTheStatisticsRead) {
  auto connector = std::make_shared<supervisor_pipe::FakePipeConnector>();
  connector->outcomes = {0};
  connector->stream->reply = "CTR1";
  supervisor_pipe::append_u8(connector->stream->reply, 1);
  supervisor_pipe::append_u32(connector->stream->reply, std::bit_cast<std::uint32_t>(47.5f));
  // Start-up hands a copy to the live statistics; the command reads the managed one.
  const supervisor_pipe::CpuTemperature temperature(connector);
  shell::ShellApp app;
  EXPECT_EQ(shell::show(app.call("warm_cpu_temp")),
            "error state not managed for field `temperature` on command `warm_cpu_temp`. You "
            "must call `.manage()` before using this command");
  app.handle().manage(temperature);

  EXPECT_EQ(shell::show(app.call("warm_cpu_temp")), "ok null");
  // The refresh runs on its own thread: the copy sees its result once it has stored it.
  for (int i = 0; i < 5000 && !temperature.read(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(temperature.read(), 47.5f);
}

}  // namespace
}  // namespace supervisor
