#include "command/async_runtime.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "platform/panic.h"

namespace command {
namespace {

TEST(AsyncRuntime, TasksRunOnNamedWorkersAndReachTheBlockingPool) {
  AsyncRuntime runtime(1, 1);
  std::promise<std::string> worker, blocking;
  runtime.spawn([&] {
    worker.set_value(current_thread_name());
    EXPECT_EQ(AsyncRuntime::current(), &runtime);
    AsyncRuntime::current()->spawn_blocking([&] { blocking.set_value(current_thread_name()); });
  });
  EXPECT_EQ(worker.get_future().get(), "async-worker-0");
  EXPECT_EQ(blocking.get_future().get(), "async-block-0");
  EXPECT_EQ(AsyncRuntime::current(), nullptr);
}

TEST(AsyncRuntime, APanickingTaskEndsOnlyItself) {
  AsyncRuntime runtime(1, 1);
  runtime.spawn([] { panic("tâche en panne"); });
  std::promise<void> after;
  runtime.spawn([&] { after.set_value(); });
  after.get_future().get();
}

}  // namespace
}  // namespace command
