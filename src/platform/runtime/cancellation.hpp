// A cancellation token shared by a task and whoever may abandon it. Copies share one state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace pelko::runtime {

class CancellationToken {
  struct State;

 public:
  CancellationToken();

  // Idempotent; wakes every registered callback and every sleeper.
  void cancel() const;
  bool is_cancelled() const;

  // Sleeps for `duration`; returns false when the token fired first (at once if it had already).
  bool sleep_for(std::chrono::nanoseconds duration) const;

  // Keeps a wake-up callback registered while it lives. The callback runs on the cancelling thread
  // (or at once, when the token had already fired); after the registration is gone it never runs.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class CancellationToken;
    Registration(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    void release();
    std::shared_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  // Keep the callback short and non-blocking: it runs under the token's lock.
  [[nodiscard]] Registration on_cancel(std::function<void()> wake) const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pelko::runtime
