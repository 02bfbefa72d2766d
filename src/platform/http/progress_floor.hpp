// A floor under the pace of a response: at least `bytes` in every `window`. The read time-out alone lets a
// server that sends one byte just before each time-out keep a request open for ever.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace pelko::http {

struct MinimumProgress {
  std::uint64_t bytes = 0;
  std::chrono::milliseconds window{0};
};

// For the small documents fetched while the user sees no progress (the manifest, the launcher update feed):
// far below any real connection, far above a server that trickles.
inline constexpr MinimumProgress document_floor{.bytes = 1024, .window = std::chrono::seconds(30)};

class ProgressFloor {
 public:
  using Clock = std::chrono::steady_clock;

  // Counting starts at `start`: the first window ends at start + window.
  ProgressFloor(MinimumProgress rule, Clock::time_point start);

  void received(std::uint64_t bytes, Clock::time_point at);
  // Time in which the caller, not the server, held the transfer: it is left out of every window.
  void exclude(Clock::duration held);
  // The moment the rule is broken unless more bytes arrive before it.
  Clock::time_point deadline() const;

 private:
  struct Arrival {
    Clock::time_point at;
    std::uint64_t bytes;
  };

  MinimumProgress rule_;
  Clock::time_point start_;
  // The most recent arrivals, no more of them than it takes to make up the floor.
  std::deque<Arrival> recent_;
  std::uint64_t held_ = 0;
};

}  // namespace pelko::http
