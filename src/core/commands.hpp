// Bodies of the synchronous page commands about settings, identity and the local install. Each gives the JSON
// value the page receives, or the failure text it receives. The trailing argument is where the body finds
// the install root (or the selected install); the command table leaves it at its default.
#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "core/locations.hpp"

namespace pelko::core {

using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

// {"experimental":bool}. Failures are not reported.
CommandResult get_settings(const Result<std::filesystem::path>& root = install_root());

// Saves the setting, then tags reports with it; returns {"experimental":bool}. Failures are reported.
CommandResult set_experimental(bool experimental, const Result<std::filesystem::path>& root = install_root());

// The identity as a JSON string. Failures are not reported.
CommandResult get_install_id(const Result<std::filesystem::path>& root = install_root());

// {"installed":bool,"version":"..."}; never fails.
nlohmann::ordered_json local_info(const Result<SelectedInstall>& selected = selected_install());

}  // namespace pelko::core
