// Where the launcher keeps everything: the install root, the selected install, the game executable, and the
// anonymous install identity. Nothing is cached: every call reads the environment and the state files anew.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "channel/channel.hpp"
#include "error/error.hpp"

namespace pelko::core {

inline constexpr std::string_view no_data_dir_text = "Cannot determine XDG data directory";

// The XDG rule: `xdg_data_home` when it is an absolute path, else `.local/share` under `home` when that is one.
std::optional<std::filesystem::path> data_dir_from(std::optional<std::string_view> xdg_data_home,
                                                   std::optional<std::string_view> home);

// The data directory joined with `Pelko`; creates nothing.
Result<std::filesystem::path> install_root();

struct SelectedInstall {
  channel::Channel channel = channel::Channel::production;
  std::filesystem::path folder;
};

// The install that the Experimental setting under `root` selects.
SelectedInstall select_install(const std::filesystem::path& root);
// The same under `install_root()`; fails with its text.
Result<SelectedInstall> selected_install();

// Pelko/Binaries/Linux/PelkoClient-Linux-Shipping under `install_folder`, when anything is there (links are
// followed); else "Game executable not found: <path>".
Result<std::filesystem::path> game_exe(const std::filesystem::path& install_folder);

// The identity stored in install-id.json under `folder`, used exactly as stored when it is not empty;
// otherwise a fresh random UUID v4, written back before it is returned.
Result<std::string> load_or_create_install_id(const std::filesystem::path& folder);

}  // namespace pelko::core
