// The launcher's own files in an install folder, beside the game's objects: the version record and, in the
// install root, the two state files. Their writers and the path rules that keep game objects off them take
// the names from here.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace pelko::manifest {

inline constexpr std::string_view version_file_name = "version.json";
inline constexpr std::string_view install_id_file_name = "install-id.json";
inline constexpr std::string_view settings_file_name = "launcher-settings.json";

inline constexpr std::array<std::string_view, 3> launcher_file_names = {version_file_name, install_id_file_name,
                                                                         settings_file_name};

// Each of them is replaced by renaming a temporary file over it, written first under its name with this
// suffix appended.
inline constexpr std::string_view temporary_suffix = ".pelko_tmp";

inline std::string temporary_name(std::string_view file_name) {
  return std::string(file_name).append(temporary_suffix);
}

}  // namespace pelko::manifest
