#include "command/async_runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <system_error>

#include "platform/panic.h"

namespace command {

TaskPool::TaskPool(std::string name_prefix, std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back(fmt::format("{}-{}", name_prefix, i),
                          [this](std::stop_token st) { run(st); });
  }
}

TaskPool::~TaskPool() {
  for (auto& t : threads_) t.request_stop();
  threads_.clear();
}

void TaskPool::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void TaskPool::run(std::stop_token st) {
  while (true) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      if (!ready_.wait(lock, st, [this] { return !queue_.empty(); })) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    catch_panic([&] { task(); });
  }
}

BlockingPool::BlockingPool(std::string name_prefix, std::size_t bound, std::size_t reserve)
    : name_prefix_(std::move(name_prefix)), bound_(bound), reserve_(std::min(reserve, bound)) {
  threads_.reserve(bound);
}

BlockingPool::~BlockingPool() {
  for (auto& t : threads_) t.request_stop();
  threads_.clear();
}

bool BlockingPool::try_post(Task&& task, Draw draw) {
  std::unique_lock lock(mutex_);
  if (draw == Draw::Shared && shared_taken_ >= bound_ - reserve_) return false;
  if (handed_.size() >= idle_) {
    if (threads_.size() >= bound_) return false;
    try {
      // The new thread takes the task once it waits: it counts as idle from here.
      threads_.emplace_back(fmt::format("{}-{}", name_prefix_, threads_.size()),
                            [this](std::stop_token st) { run(st); });
    } catch (const std::system_error&) {
      return false;
    }
    ++idle_;
  }
  if (draw == Draw::Shared) ++shared_taken_;
  handed_.push_back({std::move(task), draw});
  lock.unlock();
  ready_.notify_one();
  return true;
}

void BlockingPool::run(std::stop_token st) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!ready_.wait(lock, st, [this] { return !handed_.empty(); })) return;
    Handed handed = std::move(handed_.front());
    handed_.pop_front();
    --idle_;
    lock.unlock();
    catch_panic([&] { handed.task(); });
    handed.task = nullptr;  // what the task held goes before the thread counts as free
    lock.lock();
    ++idle_;
    if (handed.draw == Draw::Shared) --shared_taken_;
  }
}

AsyncRuntime::AsyncRuntime(std::size_t workers, std::size_t blocking_bound,
                           std::size_t blocking_reserve)
    : blocking_("async-block", blocking_bound, blocking_reserve),
      workers_("async-worker", workers) {}

AsyncRuntime::~AsyncRuntime() = default;

// Gives a task's budgets back when the task is gone, whether it ran, panicked or was dropped.
struct AsyncRuntime::BudgetHold {
  std::function<void()> release;
  ~BudgetHold() {
    if (release) release();
  }
};

std::shared_ptr<AsyncRuntime::BudgetHold> AsyncRuntime::take_budgets(
    std::span<const Budget> budgets, std::size_t* spent) {
  auto hold = std::make_shared<BudgetHold>();
  if (budgets.empty()) return hold;
  // Checked and taken under one lock: two calls cannot both take the last unit.
  std::vector<std::string> keys;
  {
    std::lock_guard lock(budgets_mutex_);
    for (std::size_t i = 0; i < budgets.size(); ++i) {
      const auto it = in_flight_.find(budgets[i].key);
      if ((it == in_flight_.end() ? 0 : it->second) >= budgets[i].limit) {
        if (spent != nullptr) *spent = i;
        return nullptr;
      }
    }
    for (const Budget& b : budgets) {
      ++in_flight_[b.key];
      keys.push_back(b.key);
    }
  }
  hold->release = [this, keys = std::move(keys)] { release_budgets(keys); };
  return hold;
}

Spawn AsyncRuntime::try_spawn_blocking(Task&& task, Draw draw, std::span<const Budget> budgets,
                                       std::size_t* spent) {
  if (budgets.empty()) {
    return blocking_.try_post(std::move(task), draw) ? Spawn::Started : Spawn::PoolFull;
  }
  auto hold = take_budgets(budgets, spent);
  if (!hold) return Spawn::OverBudget;
  auto box = std::make_shared<Task>(std::move(task));
  if (!blocking_.try_post([box, hold] { (*box)(); }, draw)) {
    task = std::move(*box);  // the caller keeps its task; the hold gives the budgets back
    return Spawn::PoolFull;
  }
  return Spawn::Started;
}

void AsyncRuntime::release_budgets(const std::vector<std::string>& keys) {
  std::lock_guard lock(budgets_mutex_);
  for (const std::string& key : keys) {
    const auto it = in_flight_.find(key);
    if (--it->second == 0) in_flight_.erase(it);
  }
}

std::size_t AsyncRuntime::in_flight(const std::string& key) {
  std::lock_guard lock(budgets_mutex_);
  const auto it = in_flight_.find(key);
  return it == in_flight_.end() ? 0 : it->second;
}

Spawn AsyncRuntime::try_spawn_on_strand(const std::string& key, StrandPost post, Task&& task,
                                         std::span<const Budget> budgets) {
  const std::size_t weight = post.weight + kStrandTaskWeight;
  std::lock_guard lock(strands_mutex_);
  if (auto it = strands_.find(key); it != strands_.end()) {
    StrandQueue& queue = it->second;
    if (!queue.tasks.empty() && queue.weight + weight > kStrandQueueBound) return Spawn::QueueFull;
    queue.tasks.emplace_back(std::move(task), weight);
    queue.weight += weight;
    return Spawn::Started;
  }
  // The runner finds its first task under the same lock, so it cannot look before it is queued.
  // It holds the budgets until the strand has drained.
  auto hold = take_budgets(budgets, nullptr);
  if (!hold) return Spawn::OverBudget;
  Task runner = [this, key, hold = std::move(hold)] { drain_strand(key); };
  if (post.pool == Pool::Workers) {
    workers_.post(std::move(runner));
  } else if (!blocking_.try_post(std::move(runner), post.draw)) {
    return Spawn::PoolFull;
  }
  StrandQueue& queue = strands_[key];
  queue.tasks.emplace_back(std::move(task), weight);
  queue.weight += weight;
  return Spawn::Started;
}

void AsyncRuntime::drain_strand(const std::string& key) {
  while (true) {
    Task task;
    {
      std::lock_guard lock(strands_mutex_);
      auto it = strands_.find(key);
      StrandQueue& queue = it->second;
      if (queue.tasks.empty()) {
        strands_.erase(it);
        return;
      }
      task = std::move(queue.tasks.front().first);
      queue.weight -= queue.tasks.front().second;
      queue.tasks.pop_front();
    }
    catch_panic([&] { task(); });
  }
}

}  // namespace command
