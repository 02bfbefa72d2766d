// The ten page commands, routed by exact name to their bodies.
#pragma once

#include <atomic>

#include "core/update_state.hpp"
#include "platform/bridge/call_table.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/single_instance.hpp"
#include "updater/config.hpp"

namespace pelko::app {

// The state the commands share for the whole process.
struct AppState {
  updater::EngineConfig engine;
  core::CachedManifest cache;
  core::DownloadGate gate;
  std::atomic<shell::Shell*> shell{nullptr};  // set once the window exists
  shell::SingleInstance* guard = nullptr;      // let go of before a restart into an updated launcher
};

inline constexpr std::string_view bad_experimental_argument =
    "invalid args `experimental` for command `set_experimental`: expected a boolean";

bridge::CallTable make_command_table(AppState& state);

}  // namespace pelko::app
