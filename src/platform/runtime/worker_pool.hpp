// The worker threads for the waiting parts of async commands. A task never waits for another: when every
// thread is busy, a new one starts, up to a generous cap; a thread that stays idle retires.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace pelko::runtime {

// Runs a task on a worker thread; nobody waits for it. WorkerPool::submit is the one the launcher uses.
using Spawn = std::function<void(std::function<void()>)>;

struct WorkerPoolLimits {
  // Past this many threads tasks queue; far more than the page ever keeps waiting at once.
  std::size_t max_threads = 256;
  // A thread idle this long ends.
  std::chrono::milliseconds idle_retirement{10'000};
};

class WorkerPool {
 public:
  using Limits = WorkerPoolLimits;

  explicit WorkerPool(Limits limits = {});
  ~WorkerPool();  // runs what was queued, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on an idle thread, or on a new one when none is idle. What the task throws is a worker fault.
  void submit(std::function<void()> task);

  // Threads alive now, busy or idle; and those of them waiting for a task.
  std::size_t threads() const;
  std::size_t idle_threads() const;

 private:
  using Threads = std::list<std::thread>;
  void loop(Threads::iterator self);
  void join_retired();

  const Limits limits_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;     // a task arrived, or the pool is stopping
  std::condition_variable retired_;  // a thread left `live_`
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;  // threads waiting for a task
  bool stopping_ = false;
  Threads live_;
  Threads retired_threads_;  // ended or ending; joined by the next submit or the destructor
};

}  // namespace pelko::runtime
