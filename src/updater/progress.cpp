#include "updater/progress.hpp"

#include <nlohmann/json.hpp>

namespace pelko::updater {

std::string DownloadProgress::to_json() const {
  nlohmann::ordered_json j;
  j["phase"] = phase == Phase::verifying ? "verifying" : "downloading";
  j["percent"] = percent;
  j["file"] = file;
  j["bytes_done"] = bytes_done;
  j["bytes_total"] = bytes_total;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::uint8_t progress_percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  __extension__ using u128 = unsigned __int128;
  const u128 quotient = static_cast<u128>(done) * 100 / total;
  return quotient >= 100 ? 100 : static_cast<std::uint8_t>(quotient);
}

void ProgressSink::operator()(const DownloadProgress& value) {
  const std::lock_guard lock(mutex_);
  const auto now = now_();
  if (last_ && now - *last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  if (emit_) emit_(progress_event, value.to_json());
}

}  // namespace pelko::updater
