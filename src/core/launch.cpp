#include "core/launch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "base/environment.hpp"
#include "core/telemetry.hpp"
#include "platform/runtime/process.hpp"
#include "updater/install_tree.hpp"

namespace pelko::core {
namespace {

bool names(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

void remove_variable(std::vector<std::string>& env, std::string_view name) {
  std::erase_if(env, [name](const std::string& entry) { return names(entry, name); });
}

}  // namespace

std::array<std::filesystem::path, 3> game_start_files(const std::filesystem::path& install_folder) {
  return {install_folder / "Pelko" / "Binaries" / "Linux" / "PelkoClient-Linux-Shipping",
          install_folder / "Pelko/Plugins/SentryUnreal/Binaries/Linux/crashpad_handler",
          install_folder / "Pelko.sh"};
}

std::vector<std::string> game_environment(std::vector<std::string> env, channel::Channel channel) {
  if (channel == channel::Channel::experimental) {
    remove_variable(env, game_channel_variable);
    env.push_back(std::string(game_channel_variable) + "=" + std::string(game_channel_experimental));
  }
  for (const auto name : game_removed_variables) remove_variable(env, name);
  return env;
}

void add_missing_execute_bits(const std::filesystem::path& path) {
  if (!updater::needs_execute_bit(path)) return;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 0111) != 0) return;
  (void)::chmod(path.c_str(), (st.st_mode & 07777) | 0111);
}

CommandResult launch_game(const RequestExit& request_exit, const Result<SelectedInstall>& selected) {
  if (!selected) return std::unexpected(report_err(selected.error()));
  const auto exe = game_exe(selected->folder);
  if (!exe) return std::unexpected(report_err(exe.error()));
  for (const auto& file : game_start_files(selected->folder)) add_missing_execute_bits(file);

  const auto env = game_environment(base::Environment::current().vars, selected->channel);
  if (auto started = runtime::spawn_detached(*exe, env); !started) {
    return std::unexpected(report_err(std::move(started.error()).context("Failed to launch " + exe->string())));
  }
  // The game outlives the launcher: it is neither waited for nor watched.
  request_exit(0);
  return nlohmann::ordered_json(nullptr);
}

}  // namespace pelko::core
