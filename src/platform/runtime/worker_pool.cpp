#include "platform/runtime/worker_pool.hpp"

#include <system_error>
#include <utility>

#include "platform/runtime/fault.hpp"

namespace pelko::runtime {

WorkerPool::WorkerPool(Limits limits) : limits_(limits) {}

WorkerPool::~WorkerPool() {
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    retired_.wait(lock, [this] { return live_.empty(); });
  }
  join_retired();
}

void WorkerPool::submit(std::function<void()> task) {
  join_retired();
  const std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  // Each idle thread takes one queued task; a task beyond them gets a thread of its own.
  if (tasks_.size() <= idle_ || live_.size() >= limits_.max_threads) {
    wake_.notify_one();
    return;
  }
  const auto self = live_.emplace(live_.end());
  try {
    // The thread starts by taking the lock, so it sees its own handle in place.
    *self = std::thread([this, self] { loop(self); });
  } catch (const std::system_error&) {
    live_.erase(self);
    // Out of threads: the task waits for a busy one, unless there is none at all.
    if (live_.empty()) {
      tasks_.pop_back();
      throw;
    }
  }
}

std::size_t WorkerPool::threads() const {
  const std::lock_guard lock(mutex_);
  return live_.size();
}

std::size_t WorkerPool::idle_threads() const {
  const std::lock_guard lock(mutex_);
  return idle_;
}

void WorkerPool::loop(Threads::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woken = wake_.wait_for(lock, limits_.idle_retirement, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (!woken || tasks_.empty()) break;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    run_task(task);
    task = nullptr;  // whatever the task holds goes before the thread waits again
    lock.lock();
  }
  retired_threads_.splice(retired_threads_.end(), live_, self);
  retired_.notify_all();
}

void WorkerPool::join_retired() {
  Threads ending;
  {
    const std::lock_guard lock(mutex_);
    ending.swap(retired_threads_);
  }
  for (auto& thread : ending) thread.join();
}

}  // namespace pelko::runtime
