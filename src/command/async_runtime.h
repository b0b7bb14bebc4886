// The asynchronous runtime of the commands: a few worker threads for short work off the page-call
// thread, a blocking pool of its own threads for work that waits outside (a dialog, a child
// process, a pipe, the supervisor, the network), and strands that keep the calls of one resource
// in order.
//
// The workers share one queue: short work waits there for its turn. The blocking pool starts a
// thread for each task that finds none idle, up to its bound, and never queues: a task that
// arrives when every thread waits on something is refused, so that nothing queues behind waits
// that may last an hour. Threads of the pool stay once started. A strand runs its tasks one at a
// time in the order they were posted, on the workers or on the blocking pool; different strands
// run in parallel. A strand holds one thread only while it has tasks.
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
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/named_thread.h"

namespace command {

using Task = std::move_only_function<void()>;

// The answer of a call refused because every thread of the blocking pool is taken.
inline constexpr std::string_view kBlockingPoolBusy =
    "Le programme attend déjà trop d'opérations en cours : réessayez dans un instant.";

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
class BlockingPool {
 public:
  BlockingPool(std::string name_prefix, std::size_t bound);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // True when a thread runs `task` (moved from); false, `task` untouched, when all `bound`
  // threads are taken or the system refuses a new one.
  bool try_post(Task&& task);

 private:
  void run(std::stop_token st);

  std::string name_prefix_;
  std::size_t bound_;
  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<Task> handed_;  // never more tasks than idle threads
  std::size_t idle_ = 0;
  std::vector<NamedThread> threads_;  // last: stopped and joined first
};

enum class Pool { Workers, Blocking };

class AsyncRuntime {
 public:
  static constexpr std::size_t kWorkers = 2;
  static constexpr std::size_t kBlockingBound = 32;

  explicit AsyncRuntime(std::size_t workers = kWorkers,
                        std::size_t blocking_bound = kBlockingBound);
  ~AsyncRuntime();

  // Runs `task` on a worker thread, after the worker tasks posted before it have started.
  void spawn(Task task) { workers_.post(std::move(task)); }
  // Runs `task` on the blocking pool; false, `task` untouched, when the pool is full.
  bool try_spawn_blocking(Task&& task) { return blocking_.try_post(std::move(task)); }
  // Runs `task` on the strand `key` after the strand's earlier tasks, on `pool`. False, `task`
  // untouched, only when the strand is idle, its pool is the blocking pool and that pool is full.
  bool try_spawn_on_strand(const std::string& key, Pool pool, Task&& task);

 private:
  void drain_strand(const std::string& key);

  std::mutex strands_mutex_;
  // A strand is present while it has a runner: its tasks not yet started.
  std::unordered_map<std::string, std::deque<Task>> strands_;
  // Destroyed before the strands: the runners stop first.
  BlockingPool blocking_;
  TaskPool workers_;
};

}  // namespace command
