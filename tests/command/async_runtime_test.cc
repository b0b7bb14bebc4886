#include "command/async_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/panic.h"

namespace command {
namespace {

TEST(AsyncRuntime, WorkersAndTheBlockingPoolAreSeparateNamedThreads) {
  AsyncRuntime runtime(1, 2, 0);
  std::promise<std::string> worker, blocking;
  runtime.spawn([&] { worker.set_value(current_thread_name()); });
  ASSERT_EQ(runtime.try_spawn_blocking([&] { blocking.set_value(current_thread_name()); }),
            Spawn::Started);
  EXPECT_EQ(worker.get_future().get(), "async-worker-0");
  EXPECT_EQ(blocking.get_future().get(), "async-block-0");
}

// The pool grows one thread per waiting task up to its bound, refuses the next without taking
// it, and takes work again as soon as a thread is free; waits there never hold up the workers.
TEST(AsyncRuntime, AFullBlockingPoolRefusesInsteadOfQueueing) {
  AsyncRuntime runtime(1, 3, 0);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch all_waiting(3);
  std::vector<std::string> names(3);
  for (int i = 0; i < 3; ++i) {
    // `released` by value: a task may still be leaving its wait when the test's locals go.
    ASSERT_EQ(runtime.try_spawn_blocking([&, i, released] {
      names[i] = current_thread_name();
      all_waiting.count_down();
      released.wait();
    }),
              Spawn::Started);
  }
  all_waiting.wait();
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(names[1], names[2]);

  bool ran = false;
  Task refused = [&ran] { ran = true; };
  EXPECT_EQ(runtime.try_spawn_blocking(std::move(refused)), Spawn::PoolFull);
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
  while (runtime.try_spawn_blocking(std::move(task)) != Spawn::Started) std::this_thread::yield();
  EXPECT_TRUE(later.get_future().get().starts_with("async-block-"));
}

// Calls on one strand run one at a time in the order they came; another strand runs beside them.
TEST(AsyncRuntime, StrandsKeepOrderWithinAndRunInParallelAcross) {
  for (const Pool pool : {Pool::Workers, Pool::Blocking}) {
    SCOPED_TRACE(pool == Pool::Workers ? "workers" : "blocking pool");
    AsyncRuntime runtime(2, 4, 0);
    std::promise<void> open_gate;
    std::shared_future<void> gate = open_gate.get_future().share();
    std::mutex mu;
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    constexpr int kCalls = 200;
    std::latch done(kCalls);
    for (int i = 0; i < kCalls; ++i) {
      ASSERT_EQ(runtime.try_spawn_on_strand("a", {pool}, [&, i] {
        if (inside.fetch_add(1) != 0) overlapped = true;
        if (i == 0) gate.wait();  // the strand is held until the other strand has run
        {
          std::lock_guard lock(mu);
          order.push_back(i);
        }
        inside.fetch_sub(1);
        done.count_down();
      }),
                Spawn::Started);
    }
    std::promise<void> other_ran;
    ASSERT_EQ(runtime.try_spawn_on_strand("b", {pool}, [&] { other_ran.set_value(); }),
              Spawn::Started);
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
  AsyncRuntime runtime(1, 1, 0);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  ASSERT_EQ(runtime.try_spawn_on_strand("held", {Pool::Blocking}, [&] {
    started.set_value();
    released.wait();
  }),
            Spawn::Started);
  started.get_future().wait();
  ASSERT_EQ(runtime.try_spawn_on_strand("held", {Pool::Blocking}, [] { panic("appel en panne"); }),
            Spawn::Started);
  std::promise<void> after_panic;
  ASSERT_EQ(
      runtime.try_spawn_on_strand("held", {Pool::Blocking}, [&] { after_panic.set_value(); }),
      Spawn::Started);
  Task idle = [] {};
  EXPECT_EQ(runtime.try_spawn_on_strand("idle", {Pool::Blocking}, std::move(idle)),
            Spawn::PoolFull);
  EXPECT_TRUE(idle);
  release.set_value();
  after_panic.get_future().get();

  runtime.spawn([] { panic("tâche en panne"); });
  std::promise<void> after;
  runtime.spawn([&] { after.set_value(); });
  after.get_future().get();
}

// Tasks held on the blocking pool until `release`; each has started once `all_started` returns.
class Holds {
 public:
  explicit Holds(AsyncRuntime& runtime) : runtime_(runtime) {}
  ~Holds() { release(); }

  Spawn hold(Draw draw, std::vector<Budget> budgets = {}, bool panics = false) {
    auto started = std::make_shared<std::promise<void>>();
    started_.push_back(started->get_future());
    const Spawn s = runtime_.try_spawn_blocking(
        [started, gate = gate_, panics] {
          started->set_value();
          gate.wait();
          if (panics) panic("tâche en panne");
        },
        draw, budgets);
    if (s != Spawn::Started) started_.pop_back();
    return s;
  }
  void all_started() {
    for (auto& f : started_) f.wait();
  }
  void release() {
    if (!released_) open_.set_value();
    released_ = true;
  }

 private:
  AsyncRuntime& runtime_;
  std::promise<void> open_;
  std::shared_future<void> gate_ = open_.get_future().share();
  bool released_ = false;
  std::vector<std::future<void>> started_;
};

// Waits until `try_post` starts its task, which then runs at once.
void until_started(AsyncRuntime& runtime, Draw draw) {
  while (true) {
    std::promise<void> ran;
    Task task = [&ran] { ran.set_value(); };
    if (runtime.try_spawn_blocking(std::move(task), draw) == Spawn::Started) {
      ran.get_future().wait();
      return;
    }
    std::this_thread::yield();
  }
}

// The reserve is never taken by ordinary tasks, and housekeeping may take any free thread.
TEST(AsyncRuntime, TheReserveIsKeptForHousekeeping) {
  struct Case {
    const char* name;
    std::size_t bound, reserve, shared_held, reserve_held;
    Draw next;
    Spawn want;
  };
  const Case kCases[] = {
      {"ordinary tasks stop short of the reserve", 4, 2, 2, 0, Draw::Shared, Spawn::PoolFull},
      {"housekeeping finds the reserve free", 4, 2, 2, 0, Draw::Reserve, Spawn::Started},
      {"housekeeping uses free shared threads too", 4, 2, 0, 3, Draw::Reserve, Spawn::Started},
      {"a pool full of housekeeping leaves none", 4, 2, 0, 4, Draw::Shared, Spawn::PoolFull},
      {"every thread taken", 4, 2, 2, 2, Draw::Reserve, Spawn::PoolFull},
      {"ordinary tasks take a thread housekeeping left", 4, 2, 1, 2, Draw::Shared, Spawn::Started},
      {"without a reserve", 4, 0, 3, 0, Draw::Shared, Spawn::Started},
      {"a reserve above the bound is the whole pool", 2, 5, 0, 1, Draw::Shared, Spawn::PoolFull},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    AsyncRuntime runtime(1, c.bound, c.reserve);
    Holds holds(runtime);
    for (std::size_t i = 0; i < c.shared_held; ++i) ASSERT_EQ(holds.hold(Draw::Shared), Spawn::Started);
    for (std::size_t i = 0; i < c.reserve_held; ++i) {
      ASSERT_EQ(holds.hold(Draw::Reserve), Spawn::Started);
    }
    holds.all_started();
    Task next = [] {};
    const Spawn got = runtime.try_spawn_blocking(std::move(next), c.next);
    EXPECT_EQ(got, c.want);
    if (got != Spawn::Started) {
      ASSERT_TRUE(next) << "a refused task stays with its caller";
      // Freed threads count again for ordinary tasks, where the reserve leaves them any.
      holds.release();
      if (c.reserve < c.bound) until_started(runtime, Draw::Shared);
    }
  }
}

// A budget bounds its tasks in flight, whatever the pool holds; a refused task takes none of its
// budgets, and a task gives them back when it ends, panicking or not.
TEST(AsyncRuntime, BudgetsBoundTheirKindInFlight) {
  const Budget kRow{"run_approved_script", 2};
  const Budget kViewer1{std::string("script\0v-1", 10), 1};
  const Budget kViewer2{std::string("script\0v-2", 10), 1};
  const Budget kViewer3{std::string("script\0v-3", 10), 1};
  struct Case {
    const char* name;
    std::vector<std::vector<Budget>> held;
    std::vector<Budget> next;
    Spawn want;
  };
  const Case kCases[] = {
      {"a second request of one technician", {{kRow, kViewer1}}, {kRow, kViewer1}, Spawn::OverBudget},
      {"another technician's first", {{kRow, kViewer1}}, {kRow, kViewer2}, Spawn::Started},
      {"the row's bound over every technician",
       {{kRow, kViewer1}, {kRow, kViewer2}},
       {kRow, kViewer3},
       Spawn::OverBudget},
      {"no budget", {{kRow, kViewer1}, {kRow, kViewer2}}, {}, Spawn::Started},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    AsyncRuntime runtime(1, 8, 0);
    {
      Holds holds(runtime);
      for (const auto& budgets : c.held) ASSERT_EQ(holds.hold(Draw::Shared, budgets), Spawn::Started);
      holds.all_started();
      const std::size_t row_before = runtime.in_flight(kRow.key);
      Task next = [] {};
      EXPECT_EQ(runtime.try_spawn_blocking(std::move(next), Draw::Shared, c.next), c.want);
      if (c.want != Spawn::Started) {
        EXPECT_TRUE(next);
        EXPECT_EQ(runtime.in_flight(kRow.key), row_before) << "a refused task took a budget";
      }
    }
    // Released: the tasks end and give their budgets back.
    while (runtime.in_flight(kRow.key) != 0) std::this_thread::yield();
    EXPECT_EQ(runtime.in_flight(kViewer1.key), 0u);
  }

  // A full pool refuses a task within its budgets and gives them back at once; a panicking task
  // gives its budget back too.
  AsyncRuntime runtime(1, 1, 0);
  Holds holds(runtime);
  ASSERT_EQ(holds.hold(Draw::Shared, {kViewer2}, /*panics=*/true), Spawn::Started);
  holds.all_started();
  Task next = [] {};
  EXPECT_EQ(runtime.try_spawn_blocking(std::move(next), Draw::Shared, std::vector{kViewer1}),
            Spawn::PoolFull);
  EXPECT_TRUE(next);
  EXPECT_EQ(runtime.in_flight(kViewer1.key), 0u);
  EXPECT_EQ(runtime.in_flight(kViewer2.key), 1u);
  holds.release();
  while (runtime.in_flight(kViewer2.key) != 0) std::this_thread::yield();
}

// What waits on a strand is bounded by weight; the task that runs no longer counts, and the first
// waiting task is taken whatever it weighs.
TEST(AsyncRuntime, AStrandsWaitingWeightIsBounded) {
  constexpr std::size_t kBound = AsyncRuntime::kStrandQueueBound;
  constexpr std::size_t kEach = AsyncRuntime::kStrandTaskWeight;
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  struct Case {
    const char* name;
    std::vector<std::size_t> weights;  // posted while the strand's first task is held
    std::size_t accepted;              // how many of them are taken, in order
  };
  const Case kCases[] = {
      {"one task heavier than the bound", {3 * kBound}, 1},
      {"the next after it", {3 * kBound, 0}, 1},
      {"two halves and their overheads", {kBound / 2, kBound / 2}, 1},
      {"three megabytes, then a fourth", {kMiB, kMiB, kMiB, kMiB}, 3},
      {"up to the bound exactly", {kBound / 2 - kEach, kBound / 2 - kEach, 0}, 2},
      {"empty calls weigh their overhead",
       std::vector<std::size_t>(kBound / kEach + 1, 0),
       kBound / kEach},
  };
  for (const Pool pool : {Pool::Workers, Pool::Blocking}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (pool == Pool::Workers ? " (workers)" : " (blocking)"));
      // A thread for each strand, and one more: the two runners may still be winding down when the
      // strand is drained and takes its next task.
      AsyncRuntime runtime(2, 3, 0);
      std::promise<void> open, started;
      std::shared_future<void> gate = open.get_future().share();
      ASSERT_EQ(runtime.try_spawn_on_strand("term", {pool, Draw::Shared, 5 * kBound},
                                            [&started, gate] {
                                              started.set_value();
                                              gate.wait();
                                            }),
                Spawn::Started);
      started.get_future().wait();
      std::atomic<std::size_t> ran{0};
      std::size_t accepted = 0;
      for (std::size_t i = 0; i < c.weights.size(); ++i) {
        const Spawn s =
            runtime.try_spawn_on_strand("term", {pool, Draw::Shared, c.weights[i]}, [&ran] { ++ran; });
        if (s == Spawn::Started) {
          EXPECT_EQ(accepted, i) << "a task taken after one refused";
          ++accepted;
        } else {
          EXPECT_EQ(s, Spawn::QueueFull);
        }
      }
      EXPECT_EQ(accepted, c.accepted);
      // Another strand is not bounded by this one.
      std::promise<void> other;
      ASSERT_EQ(runtime.try_spawn_on_strand("other", {pool, Draw::Shared, kBound},
                                            [&other] { other.set_value(); }),
                Spawn::Started);
      other.get_future().wait();
      open.set_value();
      while (ran.load() != accepted) std::this_thread::yield();
      // Drained: the strand takes as much again.
      std::promise<void> after;
      ASSERT_EQ(runtime.try_spawn_on_strand("term", {pool, Draw::Shared, kBound},
                                            [&after] { after.set_value(); }),
                Spawn::Started);
      after.get_future().wait();
    }
  }
}

// A strand of housekeeping draws on the reserve: a pool full of ordinary waits still runs it.
TEST(AsyncRuntime, HousekeepingStrandsRunOnAFullPool) {
  AsyncRuntime runtime(1, 3, 1);
  Holds holds(runtime);
  ASSERT_EQ(holds.hold(Draw::Shared), Spawn::Started);
  ASSERT_EQ(holds.hold(Draw::Shared), Spawn::Started);
  holds.all_started();
  Task ordinary = [] {};
  EXPECT_EQ(runtime.try_spawn_on_strand("overlay", {Pool::Blocking, Draw::Shared, 0},
                                        std::move(ordinary)),
            Spawn::PoolFull);
  std::promise<void> done;
  ASSERT_EQ(runtime.try_spawn_on_strand("overlay", {Pool::Blocking, Draw::Reserve, 0},
                                        [&done] { done.set_value(); }),
            Spawn::Started);
  done.get_future().wait();
}

}  // namespace
}  // namespace command
