#include "core/update_state.hpp"

namespace pelko::core {

void CachedManifest::replace(channel::Channel channel, manifest::Manifest manifest) {
  std::optional<Entry> swapped(std::in_place, channel, std::move(manifest));
  {
    const std::lock_guard lock(mutex_);
    entry_.swap(swapped);
  }
  // The old pair is freed here, outside the lock.
}

std::optional<CachedManifest::Entry> CachedManifest::take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(entry_, std::nullopt);
}

std::optional<DownloadGate::Claim> DownloadGate::try_acquire() {
  bool expected = false;
  if (!running_->compare_exchange_strong(expected, true)) return std::nullopt;
  runtime::CancellationToken token;
  {
    const std::lock_guard lock(mutex_);
    cancel_ = token;
  }
  return Claim{running_, std::move(token)};
}

void DownloadGate::cancel() {
  const std::lock_guard lock(mutex_);
  cancel_.cancel();
}

}  // namespace pelko::core
