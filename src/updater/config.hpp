// The engine's configuration: origins and the timing of its network steps. Production code uses the defaults;
// tests pass loopback origins and shorter pauses.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "pelko/build_config.hpp"
#include "platform/http/progress_floor.hpp"

namespace pelko::updater {

struct EngineConfig {
  std::string production_origin = build_config::production_origin;
  std::string experimental_origin = build_config::experimental_origin;

  // Manifest fetch: the pause before attempt k (k = 2, 3) is (k - 1) x this.
  std::chrono::milliseconds manifest_base_pause{1'000};
  std::chrono::milliseconds manifest_connect_timeout{10'000};
  std::chrono::milliseconds manifest_read_timeout{15'000};
  http::MinimumProgress manifest_min_progress = http::document_floor;

  // Download run: its client's time-outs and the pause between attempts and before re-requests.
  std::chrono::milliseconds download_connect_timeout{30'000};
  std::chrono::milliseconds download_read_timeout{60'000};
  std::chrono::milliseconds download_retry_pause{2'000};
  // The free-space query; the file system's own figure when unset.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> available_space;

  // Trust anchors in place of the system's (tests with their own certificate authority).
  std::optional<std::string> ca_file;
  // Plain http origins (loopback demo and test servers).
  bool allow_insecure_http = build_config::allow_insecure_origins;
};

}  // namespace pelko::updater
