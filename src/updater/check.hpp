// The update check: the install's record against its channel's manifest.
#pragma once

#include <filesystem>
#include <string>

#include "error/error.hpp"
#include "manifest/manifest.hpp"
#include "updater/config.hpp"

namespace pelko::updater {

struct CheckResult {
  bool up_to_date = false;
  std::string local_version;  // "none" without a usable record
  std::string remote_version;
  manifest::Manifest manifest;
};

// Reads the install's record and fetches the production channel's manifest, or the Experimental one when
// `experimental`; versions are compared as texts.
Result<CheckResult> check(const std::filesystem::path& install_dir, bool experimental, const EngineConfig& config);

}  // namespace pelko::updater
