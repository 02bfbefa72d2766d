// The game update commands: the check that fills the cached manifest, the download that runs in the
// background and tells its outcome by event, and its cancellation.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/commands.hpp"
#include "core/locations.hpp"
#include "core/update_state.hpp"
#include "platform/runtime/worker_pool.hpp"
#include "updater/config.hpp"
#include "updater/progress.hpp"

namespace pelko::core {

inline constexpr std::string_view already_running_text = "UPDATE_ALREADY_RUNNING: an update is already in progress";

struct UpdateStatus {
  bool up_to_date = false;
  std::string local_version;
  std::string remote_version;

  nlohmann::ordered_json to_json() const;
};

// Answers the UpdateStatus and caches the manifest with its channel; a failure is reported, answered, and
// leaves the cache as it was.
CommandResult check_for_updates(CachedManifest& cache, const updater::EngineConfig& config,
                                const Result<SelectedInstall>& selected = selected_install());

// Claims the gate, takes the cached manifest (kept only for the same channel) and starts the background
// download through `spawn`; answers null at once. A download already running is refused, unreported.
CommandResult download_update(CachedManifest& cache, DownloadGate& gate, updater::EmitEvent emit,
                              const runtime::Spawn& spawn, const updater::EngineConfig& config,
                              const Result<SelectedInstall>& selected = selected_install());

// The background task: runs the engine's download, sends exactly one final event, then frees the gate —
// also when the run ends by an exception, a worker fault, which sends no event.
void run_background_download(const updater::EmitEvent& emit, const SelectedInstall& install,
                             std::optional<manifest::Manifest> manifest, const DownloadGate::Claim& claim,
                             const updater::EngineConfig& config);

// The front part of cancel_update: cancels the running download's token.
void cancel_update(DownloadGate& gate);
// Its waiting part: returns once no download holds the gate, looking every 20 ms.
void wait_until_free(const DownloadGate& gate);

}  // namespace pelko::core
