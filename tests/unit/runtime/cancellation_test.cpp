#include "platform/runtime/cancellation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace pelko::runtime {
namespace {

using namespace std::chrono_literals;

TEST(CancellationToken, CopiesShareOneState) {
  const CancellationToken token;
  const CancellationToken copy = token;
  EXPECT_FALSE(copy.is_cancelled());
  token.cancel();
  EXPECT_TRUE(copy.is_cancelled());
  token.cancel();  // idempotent
  EXPECT_TRUE(token.is_cancelled());
}

TEST(CancellationToken, SleepRunsItsFullLengthWhenNotCancelled) {
  const CancellationToken token;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(token.sleep_for(50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(CancellationToken, SleepEndsWhenAnotherThreadCancels) {
  const CancellationToken token;
  std::thread canceller([token] {
    std::this_thread::sleep_for(50ms);
    token.cancel();
  });
  EXPECT_FALSE(token.sleep_for(60s));
  canceller.join();
  EXPECT_FALSE(token.sleep_for(60s));  // already fired: returns at once
}

TEST(CancellationToken, WakeCallbacksRunOnceAndNotAfterTheirRegistrationEnds) {
  const CancellationToken token;
  std::atomic<int> kept{0};
  std::atomic<int> dropped{0};
  auto keep = token.on_cancel([&] { ++kept; });
  { auto gone = token.on_cancel([&] { ++dropped; }); }
  token.cancel();
  token.cancel();
  EXPECT_EQ(kept.load(), 1);
  EXPECT_EQ(dropped.load(), 0);

  std::atomic<int> late{0};
  auto after = token.on_cancel([&] { ++late; });
  EXPECT_EQ(late.load(), 1) << "registering on a fired token wakes at once";
}

TEST(CancellationToken, MovedRegistrationStaysRegistered) {
  const CancellationToken token;
  std::atomic<int> calls{0};
  CancellationToken::Registration outer;
  {
    auto inner = token.on_cancel([&] { ++calls; });
    outer = std::move(inner);
  }
  token.cancel();
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace pelko::runtime
