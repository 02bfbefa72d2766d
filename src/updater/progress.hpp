// The payload of download:progress and the sink that throttles it to one event per 100 ms.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pelko::updater {

inline constexpr std::string_view progress_event = "download:progress";

enum class Phase { verifying, downloading };

struct DownloadProgress {
  Phase phase = Phase::downloading;
  std::uint8_t percent = 0;
  std::string file;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;

  // Compact JSON, keys in field order.
  std::string to_json() const;
  friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

// Whole percent of done/total, 0 for an empty total, capped at 100; the product never overflows.
std::uint8_t progress_percent(std::uint64_t done, std::uint64_t total);

// How an event reaches the page: a named event with a JSON payload. The engine ignores its failures.
using EmitEvent = std::function<void(std::string_view name, std::string payload)>;

class ProgressSink {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit ProgressSink(EmitEvent emit, Now now = &Clock::now) : emit_(std::move(emit)), now_(std::move(now)) {}

  // Emits the value unless the last event went out less than 100 ms ago; a dropped value is gone for good.
  void operator()(const DownloadProgress& value);

 private:
  std::mutex mutex_;
  std::optional<Clock::time_point> last_;
  EmitEvent emit_;
  Now now_;
};

}  // namespace pelko::updater
