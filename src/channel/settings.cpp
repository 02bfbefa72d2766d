#include "channel/channel.hpp"
#include "channel/state_file.hpp"
#include "manifest/launcher_files.hpp"

namespace pelko::channel {

LauncherSettings LauncherSettings::load(const std::filesystem::path& folder) {
  const auto member = read_state_member(folder / manifest::settings_file_name, "experimental", base::JsonKind::boolean);
  if (!member || !member->present) return {};
  return LauncherSettings{member->boolean};
}

Result<void> LauncherSettings::save(const std::filesystem::path& folder) const {
  return write_state_file(folder, manifest::settings_file_name, to_json());
}

std::string LauncherSettings::to_json() const {
  return experimental ? R"({"experimental":true})" : R"({"experimental":false})";
}

}  // namespace pelko::channel
