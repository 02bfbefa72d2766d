#include "platform/http/progress_floor.hpp"

#include <algorithm>

namespace pelko::http {

ProgressFloor::ProgressFloor(MinimumProgress rule, Clock::time_point start) : rule_(rule), start_(start) {}

void ProgressFloor::received(std::uint64_t bytes, Clock::time_point at) {
  if (bytes == 0) return;
  recent_.push_back({at, bytes});
  held_ += bytes;
  // An older arrival that the newer ones make up for leaves the window after them: it cannot decide.
  while (recent_.size() > 1 && held_ - recent_.front().bytes >= rule_.bytes) {
    held_ -= recent_.front().bytes;
    recent_.pop_front();
  }
}

void ProgressFloor::exclude(Clock::duration held) {
  start_ += held;
  for (auto& arrival : recent_) arrival.at += held;
}

ProgressFloor::Clock::time_point ProgressFloor::deadline() const {
  if (rule_.bytes == 0) return Clock::time_point::max();
  const auto first_window_end = start_ + rule_.window;
  // Once the oldest arrival that still counts leaves the window, the rest are short of the floor.
  if (held_ >= rule_.bytes) return std::max(first_window_end, recent_.front().at + rule_.window);
  return first_window_end;
}

}  // namespace pelko::http
