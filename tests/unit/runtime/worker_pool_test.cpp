// The worker pool grows while every thread is busy, so a task never waits behind another that waits; past its
// cap tasks queue; idle threads retire; a task that throws is a fault of its worker and the pool goes on.
#include "platform/runtime/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/fault.hpp"

namespace pelko::runtime {
namespace {

using namespace std::chrono_literals;

// Holds tasks until it is opened; counts those that arrived.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // True once `count` tasks wait here, within `limit`.
  bool wait_for_waiting(int count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return waiting_ >= count; });
  }
  int waiting() {
    const std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// Polls `ready` every 5 ms; false after `limit`.
template <class Ready>
bool eventually(Ready ready, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(WorkerPool, EveryBlockedTaskHasAThreadAndANewTaskStillRuns) {
  // More than any machine's cores, and more than the fixed pool of old had.
  const int blocked = static_cast<int>(std::thread::hardware_concurrency()) * 2 + 8;
  Gate gate;
  WorkerPool pool;
  for (int i = 0; i < blocked; ++i) pool.submit([&gate] { gate.wait(); });
  ASSERT_TRUE(gate.wait_for_waiting(blocked)) << gate.waiting() << " of " << blocked << " blocked tasks started";

  std::atomic<bool> ran{false};
  pool.submit([&ran] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); })) << "a task queued behind the blocked ones";
  gate.open();
}

TEST(WorkerPool, IdleThreadsAreReusedAndRetire) {
  WorkerPool pool(WorkerPoolLimits{.max_threads = 256, .idle_retirement = 500ms});
  std::vector<std::thread::id> ids;
  std::mutex mutex;
  for (int i = 0; i < 5; ++i) {
    std::atomic<bool> done{false};
    pool.submit([&] {
      const std::lock_guard lock(mutex);
      ids.push_back(std::this_thread::get_id());
      done = true;
    });
    ASSERT_TRUE(eventually([&] { return done.load() && pool.idle_threads() == 1; }))
        << "the task ran and its thread waits for work again";
  }
  EXPECT_EQ(pool.threads(), 1U);
  for (const auto& id : ids) EXPECT_EQ(id, ids.front()) << "one-at-a-time tasks share the idle thread";

  EXPECT_TRUE(eventually([&] { return pool.threads() == 0; })) << "the idle thread retired";
  std::atomic<bool> ran{false};
  pool.submit([&ran] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); })) << "a pool without threads starts one again";
}

TEST(WorkerPool, PastTheCapTasksQueueUntilAThreadIsFree) {
  WorkerPool pool(WorkerPoolLimits{.max_threads = 2, .idle_retirement = 10s});
  Gate gate;
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i) {
    pool.submit([&] {
      gate.wait();
      ++finished;
    });
  }
  ASSERT_TRUE(gate.wait_for_waiting(2));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(gate.waiting(), 2) << "the third task waits for a thread";
  EXPECT_EQ(pool.threads(), 2U);
  gate.open();
  EXPECT_TRUE(eventually([&] { return finished.load() == 3; }));
  EXPECT_EQ(pool.threads(), 2U);
}

TEST(WorkerPool, ATaskThatThrowsIsAFaultAndThePoolGoesOn) {
  std::vector<std::string> faults;
  std::mutex mutex;
  const auto previous = set_fault_hook([&](std::string_view d) {
    const std::lock_guard lock(mutex);
    faults.emplace_back(d);
  });
  {
    WorkerPool pool(WorkerPoolLimits{.max_threads = 1, .idle_retirement = 10s});
    pool.submit([] { throw std::runtime_error("lost"); });
    std::atomic<bool> ran{false};
    pool.submit([&ran] { ran = true; });
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
  }
  set_fault_hook(previous);
  EXPECT_EQ(faults, std::vector<std::string>{"lost"});
}

TEST(WorkerPool, DestructionRunsWhatWasQueued) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(WorkerPoolLimits{.max_threads = 1, .idle_retirement = 10s});
    for (int i = 0; i < 20; ++i) {
      pool.submit([&ran] {
        std::this_thread::sleep_for(1ms);
        ++ran;
      });
    }
  }
  EXPECT_EQ(ran.load(), 20);
}

}  // namespace
}  // namespace pelko::runtime
