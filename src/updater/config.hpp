// The engine's configuration: origins and the timing of its network steps. Production code uses the defaults;
// tests pass loopback origins and shorter pauses.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "pelko/build_config.hpp"

namespace pelko::updater {

struct EngineConfig {
  std::string production_origin = build_config::production_origin;
  std::string experimental_origin = build_config::experimental_origin;

  // Manifest fetch: the pause before attempt k (k = 2, 3) is (k - 1) x this.
  std::chrono::milliseconds manifest_base_pause{1'000};
  std::chrono::milliseconds manifest_connect_timeout{10'000};
  std::chrono::milliseconds manifest_read_timeout{15'000};

  // Trust anchors in place of the system's (tests with their own certificate authority).
  std::optional<std::string> ca_file;
  // Plain http origins (loopback demo and test servers).
  bool allow_insecure_http = build_config::allow_insecure_origins;
};

}  // namespace pelko::updater
