// The process-wide state that carries a check's manifest to the next download and lets one game download
// run at a time. Each lock is held only to swap, take or cancel a value.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "channel/channel.hpp"
#include "manifest/manifest.hpp"
#include "platform/runtime/cancellation.hpp"

namespace pelko::core {

class CachedManifest {
 public:
  using Entry = std::pair<channel::Channel, manifest::Manifest>;

  // Replaces whatever the last check left.
  void replace(channel::Channel channel, manifest::Manifest manifest);
  // Takes the content out, leaving the slot empty.
  std::optional<Entry> take();

 private:
  std::mutex mutex_;
  std::optional<Entry> entry_;
};

class DownloadGate {
 public:
  // The running download's hold on the gate: its flag and its token.
  struct Claim {
    std::shared_ptr<std::atomic<bool>> running;
    runtime::CancellationToken token;
  };

  // Nothing while a download holds the gate; otherwise the gate is held with a fresh token.
  std::optional<Claim> try_acquire();
  // Cancels the current (or last) download's token.
  void cancel();
  bool is_running() const { return running_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex_;
  runtime::CancellationToken cancel_;
};

}  // namespace pelko::core
