#include "core/commands.hpp"

#include <utility>

#include "core/telemetry.hpp"
#include "updater/version_record.hpp"

namespace pelko::core {
namespace {

nlohmann::ordered_json settings_json(bool experimental) {
  return nlohmann::ordered_json{{"experimental", experimental}};
}

nlohmann::ordered_json local_info_json(bool installed, std::string version) {
  return nlohmann::ordered_json{{"installed", installed}, {"version", std::move(version)}};
}

}  // namespace

CommandResult get_settings(const Result<std::filesystem::path>& root) {
  if (!root) return std::unexpected(root.error().full_text());
  return settings_json(channel::LauncherSettings::load(*root).experimental);
}

CommandResult set_experimental(bool experimental, const Result<std::filesystem::path>& root) {
  if (!root) return std::unexpected(report_err(root.error()));
  if (auto saved = channel::LauncherSettings{experimental}.save(*root); !saved) {
    return std::unexpected(report_err(std::move(saved.error()).context("Failed to save launcher settings")));
  }
  tag_sentry_channel(experimental);
  return settings_json(experimental);
}

CommandResult get_install_id(const Result<std::filesystem::path>& root) {
  if (!root) return std::unexpected(root.error().full_text());
  auto id = load_or_create_install_id(*root);
  if (!id) return std::unexpected(id.error().full_text());
  return nlohmann::ordered_json(std::move(*id));
}

nlohmann::ordered_json local_info(const Result<SelectedInstall>& selected) {
  if (!selected) return local_info_json(false, "");
  auto record = updater::read_local(selected->folder);
  if (!record) return local_info_json(false, "");
  const bool installed = !record->version.empty() && game_exe(selected->folder).has_value();
  return local_info_json(installed, std::move(record->version));
}

}  // namespace pelko::core
