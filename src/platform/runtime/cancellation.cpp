#include "platform/runtime/cancellation.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

namespace pelko::runtime {

struct CancellationToken::State {
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::condition_variable sleepers;
  std::map<std::uint64_t, std::function<void()>> wakes;
  std::uint64_t next_id = 1;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
  const std::lock_guard lock(state_->mutex);
  if (state_->cancelled.exchange(true)) return;
  for (const auto& [id, wake] : state_->wakes) wake();
  state_->sleepers.notify_all();
}

bool CancellationToken::is_cancelled() const { return state_->cancelled.load(); }

bool CancellationToken::sleep_for(std::chrono::nanoseconds duration) const {
  std::unique_lock lock(state_->mutex);
  return !state_->sleepers.wait_for(lock, duration, [this] { return state_->cancelled.load(); });
}

CancellationToken::Registration CancellationToken::on_cancel(std::function<void()> wake) const {
  const std::lock_guard lock(state_->mutex);
  if (state_->cancelled.load()) wake();
  const std::uint64_t id = state_->next_id++;
  state_->wakes.emplace(id, std::move(wake));
  return Registration(state_, id);
}

void CancellationToken::Registration::release() {
  if (!state_) return;
  {
    // Taking the lock also waits for a callback that is running right now.
    const std::lock_guard lock(state_->mutex);
    state_->wakes.erase(id_);
  }
  state_.reset();
}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    id_ = other.id_;
  }
  return *this;
}

CancellationToken::Registration::~Registration() { release(); }

}  // namespace pelko::runtime
