// The asynchronous runtime of the commands: a few worker threads for short work off the page-call
// thread, a blocking pool of its own threads for work that waits outside (a dialog, a child
// process, a pipe, the supervisor, the network), and strands that keep the calls of one resource
// in order.
//
// The workers share one queue: short work waits there for its turn. The blocking pool starts a
// thread for each task that finds none idle, up to its bound, and never queues: a task that
// arrives when every thread waits on something is refused, so that nothing queues behind waits
// that may last an hour. Threads of the pool stay once started. A few of its threads are kept for
// the page's housekeeping (an overlay taken down, a session record): ordinary tasks never take
// them, so a pool filled by other waits never refuses that housekeeping.
//
// A budget bounds the tasks of one kind in flight on the blocking pool (one script per
// technician, a few listings at once, what one technician keeps waiting): a task past its budget
// is refused without taking a thread, so that no one kind of request, and no one technician,
// fills the pool. A strand's runner holds the budgets of the task that started it until the
// strand has no task left.
//
// A strand runs its tasks one at a time in the order they were posted, on the workers or on the
// blocking pool; different strands run in parallel. A strand holds one thread only while it has
// tasks. What waits on a strand is bounded by weight (the bytes its calls carry): a task that
// would take the waiting weight past kStrandQueueBound is refused, unless nothing waits yet.
//
// Thread: spawn, try_spawn_blocking and try_spawn_on_strand from any thread. A task runs on one of
// the runtime's threads; a panic escaping it is reported and ends that task only. The owner
// destroys the runtime after the event loop: queued tasks are dropped (an invocation they held
// answers its page itself) and the threads are joined.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/named_thread.h"

namespace command {

using Task = std::move_only_function<void()>;

// The answer of a call refused because every thread of the blocking pool is taken.
inline constexpr std::string_view kBlockingPoolBusy =
    "Le programme attend déjà trop d'opérations en cours : réessayez dans un instant.";

// What a blocking task may draw on: the pool less its reserve, or the reserve too (the page's
// housekeeping).
enum class Draw { Shared, Reserve };

// At most `limit` tasks of the kind `key` in flight at once.
struct Budget {
  std::string key;
  std::size_t limit = 0;
};

// The outcome of a post: started (or queued on its strand), or why it was refused.
enum class Spawn {
  Started,
  PoolFull,    // no thread of the pool (or of its share of it) is free
  OverBudget,  // a budget of the task is spent
  QueueFull,   // the strand's waiting tasks weigh too much
};

// One queue served by a fixed set of named threads.
class TaskPool {
 public:
  TaskPool(std::string name_prefix, std::size_t threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(Task task);

 private:
  void run(std::stop_token st);

  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<Task> queue_;
  // Declared last: destroyed (stopped and joined) first, while the queue still exists.
  std::vector<NamedThread> threads_;
};

// Threads started on demand up to a bound; a task is taken only when a thread is free for it.
// `reserve` of the threads are free for Draw::Reserve tasks only.
class BlockingPool {
 public:
  BlockingPool(std::string name_prefix, std::size_t bound, std::size_t reserve);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // True when a thread runs `task` (moved from); false, `task` untouched, when the threads `draw`
  // may take are all taken or the system refuses a new one.
  bool try_post(Task&& task, Draw draw = Draw::Shared);

 private:
  struct Handed {
    Task task;
    Draw draw;
  };
  void run(std::stop_token st);

  std::string name_prefix_;
  std::size_t bound_;
  std::size_t reserve_;
  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<Handed> handed_;  // never more tasks than idle threads
  std::size_t idle_ = 0;
  std::size_t shared_taken_ = 0;  // Draw::Shared tasks handed or running
  std::vector<NamedThread> threads_;  // last: stopped and joined first
};

enum class Pool { Workers, Blocking };

// How a task is posted to a strand.
struct StrandPost {
  Pool pool = Pool::Workers;
  Draw draw = Draw::Shared;  // with Pool::Blocking: what the strand's runner draws on
  std::size_t weight = 0;    // what the task holds while it waits (its call's bytes)
};

class AsyncRuntime {
 public:
  static constexpr std::size_t kWorkers = 2;
  static constexpr std::size_t kBlockingBound = 32;
  // One thread for each strand of the page's housekeeping: the three overlays and the session
  // audit.
  static constexpr std::size_t kBlockingReserve = 4;
  // Of the rest, what the technicians' requests may take all together, and one technician: the
  // person's own calls always find kPersonShare threads that no technician could take.
  static constexpr std::size_t kPersonShare = 8;
  static constexpr std::size_t kTechniciansShare = kBlockingBound - kBlockingReserve - kPersonShare;
  static constexpr std::size_t kOneTechnicianShare = 8;
  // What may wait on one strand, in bytes; each task weighs kStrandTaskWeight more than its
  // own weight.
  static constexpr std::size_t kStrandQueueBound = std::size_t{4} << 20;
  static constexpr std::size_t kStrandTaskWeight = 256;

  explicit AsyncRuntime(std::size_t workers = kWorkers,
                        std::size_t blocking_bound = kBlockingBound,
                        std::size_t blocking_reserve = kBlockingReserve);
  ~AsyncRuntime();

  // Runs `task` on a worker thread, after the worker tasks posted before it have started.
  void spawn(Task task) { workers_.post(std::move(task)); }
  // Runs `task` on the blocking pool within each of `budgets`. Refused (`task` untouched): when
  // a budget is spent (its index in `spent` when given), or when no thread `draw` may take is
  // free.
  Spawn try_spawn_blocking(Task&& task, Draw draw = Draw::Shared,
                           std::span<const Budget> budgets = {}, std::size_t* spent = nullptr);
  // Runs `task` on the strand `key` after the strand's earlier tasks. Refused (`task`
  // untouched): when the strand is idle, runs on the blocking pool and a budget is spent or no
  // thread its draw may take is free; when the tasks waiting on it would weigh more than
  // kStrandQueueBound. The budgets count the strand's runner, not each task.
  Spawn try_spawn_on_strand(const std::string& key, StrandPost post, Task&& task,
                            std::span<const Budget> budgets = {});

  // The tasks of the budget `key` in flight.
  std::size_t in_flight(const std::string& key);

 private:
  struct StrandQueue {
    std::deque<std::pair<Task, std::size_t>> tasks;  // with their weight
    std::size_t weight = 0;
  };
  struct BudgetHold;
  // The budgets taken, held until the returned hold is gone; null when one is spent.
  std::shared_ptr<BudgetHold> take_budgets(std::span<const Budget> budgets, std::size_t* spent);
  void drain_strand(const std::string& key);
  void release_budgets(const std::vector<std::string>& keys);

  std::mutex strands_mutex_;
  // A strand is present while it has a runner: its tasks not yet started.
  std::unordered_map<std::string, StrandQueue> strands_;
  std::mutex budgets_mutex_;
  std::unordered_map<std::string, std::size_t> in_flight_;  // by budget key, entries above 0
  // Destroyed before the strands and the budgets: the runners stop first.
  BlockingPool blocking_;
  TaskPool workers_;
};

}  // namespace command
