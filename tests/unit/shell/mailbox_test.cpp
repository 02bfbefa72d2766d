#include "platform/shell/mailbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace pelko::shell {
namespace {

// A private main context stands in for the GTK main loop.
class MailboxTest : public ::testing::Test {
 protected:
  void SetUp() override { context_ = g_main_context_new(); }
  void TearDown() override {
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
  }
  void run_until(const std::function<bool()>& done) {
    const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(context_, TRUE);
  }
  GMainContext* context_ = nullptr;
};

TEST_F(MailboxTest, RunsWorkOnTheLoopInPostingOrderAcrossThreads) {
  const Mailbox mailbox(context_);
  std::vector<int> seen;  // touched on this thread only, by the loop
  std::atomic<int> next{0};
  constexpr int per_thread = 2000;
  // Posts from several threads: each takes its sequence number and posts under one lock, so the numbers
  // must come out in ascending order if the mailbox is first in, first out.
  std::mutex order;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < per_thread; ++i) {
        const std::lock_guard lock(order);
        const int n = next++;
        mailbox.post([&seen, n] { seen.push_back(n); });
      }
    });
  }
  run_until([&] { return seen.size() == 4U * per_thread; });
  threads.clear();
  ASSERT_EQ(seen.size(), 4U * per_thread);
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], static_cast<int>(i));
}

TEST_F(MailboxTest, WorkPostedWhileDrainingRunsAfterWhatWasQueued) {
  const Mailbox mailbox(context_);
  std::vector<std::string> seen;
  mailbox.post([&] {
    seen.push_back("a");
    mailbox.post([&] { seen.push_back("c"); });
  });
  mailbox.post([&] { seen.push_back("b"); });
  run_until([&] { return seen.size() == 3; });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(MailboxTest, ClosedMailboxRunsNothing) {
  const Mailbox mailbox(context_);
  int runs = 0;
  mailbox.post([&] { ++runs; });
  mailbox.close();
  mailbox.post([&] { ++runs; });
  while (g_main_context_iteration(context_, FALSE)) {
  }
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace pelko::shell
