// The fault hook: one per process, run on the faulting thread; a worker goes on after it, the main thread ends
// the process with 101.
#include "platform/runtime/fault.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pelko::runtime {
namespace {

class FaultHookTest : public ::testing::Test {
 protected:
  FaultHookTest()
      : previous_(set_fault_hook([this](std::string_view d) {
          recorded.emplace_back(d);
          threads.push_back(std::this_thread::get_id());
        })) {}
  ~FaultHookTest() override { set_fault_hook(previous_); }

  std::vector<std::string> recorded;
  std::vector<std::thread::id> threads;

 private:
  FaultHook previous_;
};

TEST_F(FaultHookTest, RunTaskTurnsWhatATaskThrowsIntoAWorkerFault) {
  struct Case {
    const char* name;
    std::function<void()> task;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"standard exception", [] { throw std::length_error("too long"); }, {"too long"}},
      {"bad_alloc", [] { throw std::bad_alloc(); }, {"std::bad_alloc"}},
      {"not an exception", [] { throw 42; }, {"an exception of an unknown type"}},
      {"nothing thrown", [] {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorded.clear();
    threads.clear();
    std::thread worker([&] { run_task(c.task); });
    const auto id = worker.get_id();
    worker.join();
    EXPECT_EQ(recorded, c.want);
    for (const auto& t : threads) EXPECT_EQ(t, id) << "the hook runs on the faulting thread";
  }
}

TEST_F(FaultHookTest, AHookThatThrowsEndsOnlyTheFault) {
  const auto mine = set_fault_hook([](std::string_view) { throw std::runtime_error("hook"); });
  run_task([] { throw 1; });
  set_fault_hook(mine);
  worker_fault("after");
  EXPECT_EQ(recorded, std::vector<std::string>{"after"});
}

TEST(FaultHook, SetGivesBackTheHookItReplaces) {
  const auto first = set_fault_hook([](std::string_view) {});
  const auto second = set_fault_hook(first);
  EXPECT_TRUE(second);
}

TEST(FaultHookDeathTest, AMainThreadFaultRunsTheHookThenEndsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_fault_hook([](std::string_view d) {
          std::fprintf(stderr, "hook <%.*s>\n", static_cast<int>(d.size()), d.data());
        });
        main_thread_fault("stop");
      },
      ::testing::ExitedWithCode(101), "^hook <stop>\n$");
  EXPECT_EXIT(
      {
        set_fault_hook(nullptr);
        main_thread_fault("unhooked");
      },
      ::testing::ExitedWithCode(101), "^fault: unhooked\n$");
}

}  // namespace
}  // namespace pelko::runtime
