// The Play command: starts the selected install's game client as a process of its own and lets the launcher
// end. The game gets the launcher's environment without the variables the launcher's own toolkit needs.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "channel/channel.hpp"
#include "core/commands.hpp"
#include "core/locations.hpp"

namespace pelko::core {

inline constexpr std::string_view game_channel_variable = "PELKO_ENV";
inline constexpr std::string_view game_channel_experimental = "Experimental";
// Removed in this order from the game's copy of the environment.
inline constexpr std::array<std::string_view, 11> game_removed_variables = {
    "LD_LIBRARY_PATH",     "GDK_BACKEND",       "GIO_EXTRA_MODULES",      "GTK_DATA_PREFIX",
    "GTK_EXE_PREFIX",      "GTK_IM_MODULE_FILE", "GTK_PATH",              "GTK_THEME",
    "GDK_PIXBUF_MODULE_FILE", "GSETTINGS_SCHEMA_DIR", "WEBKIT_DISABLE_DMABUF_RENDERER"};

// The three files the game starts with, under `install_folder`: the client, its crash handler, the start script.
std::array<std::filesystem::path, 3> game_start_files(const std::filesystem::path& install_folder);

// `env` ("NAME=value" entries) as the game gets it for `channel`.
std::vector<std::string> game_environment(std::vector<std::string> env, channel::Channel channel);

// A file that needs an execute bit and has none of the three gets all three; one with any is left alone.
// Every failure is ignored.
void add_missing_execute_bits(const std::filesystem::path& path);

// Asks the application to end with a status; the caller's thread goes on.
using RequestExit = std::function<void(int status)>;

// Starts the game (no arguments, the launcher's working folder and standard streams, not waited for), then
// asks for exit status 0 and answers null. Failures are reported and answered; the launcher then stays.
CommandResult launch_game(const RequestExit& request_exit, const Result<SelectedInstall>& selected = selected_install());

}  // namespace pelko::core
