#include "command/async_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <vector>

#include "platform/panic.h"

namespace command {
namespace {

TEST(AsyncRuntime, WorkersAndTheBlockingPoolAreSeparateNamedThreads) {
  AsyncRuntime runtime(1, 2);
  std::promise<std::string> worker, blocking;
  runtime.spawn([&] { worker.set_value(current_thread_name()); });
  ASSERT_TRUE(runtime.try_spawn_blocking([&] { blocking.set_value(current_thread_name()); }));
  EXPECT_EQ(worker.get_future().get(), "async-worker-0");
  EXPECT_EQ(blocking.get_future().get(), "async-block-0");
}

// The pool grows one thread per waiting task up to its bound, refuses the next without taking
// it, and takes work again as soon as a thread is free; waits there never hold up the workers.
TEST(AsyncRuntime, AFullBlockingPoolRefusesInsteadOfQueueing) {
  AsyncRuntime runtime(1, 3);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch all_waiting(3);
  std::vector<std::string> names(3);
  for (int i = 0; i < 3; ++i) {
    // `released` by value: a task may still be leaving its wait when the test's locals go.
    ASSERT_TRUE(runtime.try_spawn_blocking([&, i, released] {
      names[i] = current_thread_name();
      all_waiting.count_down();
      released.wait();
    }));
  }
  all_waiting.wait();
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(names[1], names[2]);

  bool ran = false;
  Task refused = [&ran] { ran = true; };
  EXPECT_FALSE(runtime.try_spawn_blocking(std::move(refused)));
  ASSERT_TRUE(refused) << "a refused task stays with its caller";
  refused();
  EXPECT_TRUE(ran);

  std::promise<void> worker_ran;
  runtime.spawn([&] { worker_ran.set_value(); });
  worker_ran.get_future().get();

  release.set_value();
  std::promise<std::string> later;
  // A thread counts as free only once its task has returned: try until one has.
  Task task = [&] { later.set_value(current_thread_name()); };
  while (!runtime.try_spawn_blocking(std::move(task))) std::this_thread::yield();
  EXPECT_TRUE(later.get_future().get().starts_with("async-block-"));
}

// Calls on one strand run one at a time in the order they came; another strand runs beside them.
TEST(AsyncRuntime, StrandsKeepOrderWithinAndRunInParallelAcross) {
  for (const Pool pool : {Pool::Workers, Pool::Blocking}) {
    SCOPED_TRACE(pool == Pool::Workers ? "workers" : "blocking pool");
    AsyncRuntime runtime(2, 4);
    std::promise<void> open_gate;
    std::shared_future<void> gate = open_gate.get_future().share();
    std::mutex mu;
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    constexpr int kCalls = 200;
    std::latch done(kCalls);
    for (int i = 0; i < kCalls; ++i) {
      ASSERT_TRUE(runtime.try_spawn_on_strand("a", pool, [&, i] {
        if (inside.fetch_add(1) != 0) overlapped = true;
        if (i == 0) gate.wait();  // the strand is held until the other strand has run
        {
          std::lock_guard lock(mu);
          order.push_back(i);
        }
        inside.fetch_sub(1);
        done.count_down();
      }));
    }
    std::promise<void> other_ran;
    ASSERT_TRUE(runtime.try_spawn_on_strand("b", pool, [&] { other_ran.set_value(); }));
    other_ran.get_future().get();
    open_gate.set_value();
    done.wait();
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(order[i], i);
  }
}

// A running strand takes more calls while the pool is full; an idle one needs a thread and is
// refused. A panic ends its own call only, on a strand as on the workers.
TEST(AsyncRuntime, StrandsOnAFullPoolAndPanickingTasks) {
  AsyncRuntime runtime(1, 1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  ASSERT_TRUE(runtime.try_spawn_on_strand("held", Pool::Blocking, [&] {
    started.set_value();
    released.wait();
  }));
  started.get_future().wait();
  ASSERT_TRUE(runtime.try_spawn_on_strand("held", Pool::Blocking, [] { panic("appel en panne"); }));
  std::promise<void> after_panic;
  ASSERT_TRUE(runtime.try_spawn_on_strand("held", Pool::Blocking, [&] { after_panic.set_value(); }));
  Task idle = [] {};
  EXPECT_FALSE(runtime.try_spawn_on_strand("idle", Pool::Blocking, std::move(idle)));
  EXPECT_TRUE(idle);
  release.set_value();
  after_panic.get_future().get();

  runtime.spawn([] { panic("tâche en panne"); });
  std::promise<void> after;
  runtime.spawn([&] { after.set_value(); });
  after.get_future().get();
}

}  // namespace
}  // namespace command
