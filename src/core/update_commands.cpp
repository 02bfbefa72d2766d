#include "core/update_commands.hpp"

#include <chrono>
#include <thread>

#include "core/telemetry.hpp"
#include "platform/runtime/fault.hpp"
#include "updater/check.hpp"
#include "updater/download.hpp"

namespace pelko::core {
namespace {

constexpr std::string_view complete_event = "download:complete";
constexpr std::string_view cancelled_event = "download:cancelled";
constexpr std::string_view error_event = "download:error";

// Frees the gate however the task ends, after its final event has been posted.
struct RunningFlagReset {
  const std::shared_ptr<std::atomic<bool>>& running;
  ~RunningFlagReset() { running->store(false); }
};

// Frees the gate when the run time drops the task before it starts; once it starts, the run frees it.
class UnstartedTaskRelease {
 public:
  explicit UnstartedTaskRelease(std::shared_ptr<std::atomic<bool>> running) : running_(std::move(running)) {}
  UnstartedTaskRelease(const UnstartedTaskRelease&) = delete;
  UnstartedTaskRelease& operator=(const UnstartedTaskRelease&) = delete;
  ~UnstartedTaskRelease() {
    if (running_) running_->store(false);
  }
  void started() { running_.reset(); }

 private:
  std::shared_ptr<std::atomic<bool>> running_;
};

std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

nlohmann::ordered_json UpdateStatus::to_json() const {
  return nlohmann::ordered_json{
      {"up_to_date", up_to_date}, {"local_version", local_version}, {"remote_version", remote_version}};
}

CommandResult check_for_updates(CachedManifest& cache, const updater::EngineConfig& config,
                                const Result<SelectedInstall>& selected) {
  if (!selected) return std::unexpected(report_err(selected.error()));
  auto checked = updater::check(selected->folder, selected->channel == channel::Channel::experimental, config);
  if (!checked) return std::unexpected(report_err(checked.error()));
  const UpdateStatus status{checked->up_to_date, std::move(checked->local_version),
                            std::move(checked->remote_version)};
  cache.replace(selected->channel, std::move(checked->manifest));
  return status.to_json();
}

CommandResult download_update(CachedManifest& cache, DownloadGate& gate, updater::EmitEvent emit,
                              const runtime::Spawn& spawn, const updater::EngineConfig& config,
                              const Result<SelectedInstall>& selected) {
  if (!selected) return std::unexpected(report_err(selected.error()));
  auto claim = gate.try_acquire();
  if (!claim) return std::unexpected(std::string(already_running_text));
  std::optional<manifest::Manifest> kept;
  if (auto cached = cache.take(); cached && cached->first == selected->channel) kept = std::move(cached->second);
  auto release = std::make_shared<UnstartedTaskRelease>(claim->running);
  spawn([emit = std::move(emit), install = *selected, manifest = std::move(kept), claim = std::move(*claim), config,
         release = std::move(release)]() mutable {
    release->started();
    run_background_download(emit, install, std::move(manifest), claim, config);
  });
  return nlohmann::ordered_json(nullptr);
}

void run_background_download(const updater::EmitEvent& emit, const SelectedInstall& install,
                             std::optional<manifest::Manifest> manifest, const DownloadGate::Claim& claim,
                             const updater::EngineConfig& config) {
  const RunningFlagReset reset{claim.running};
  try {
    auto done = updater::download(emit, install.folder, install.channel == channel::Channel::experimental,
                                  std::move(manifest), claim.token, config);
    if (done) {
      emit(complete_event, "null");
    } else if (done.error().is_cancelled()) {
      emit(cancelled_event, "null");
    } else {
      emit(error_event, json_string(report_err(done.error())));
    }
  } catch (...) {
    // A fault: recorded like any other, no event is sent, and the gate is freed all the same.
    runtime::worker_fault("the background download panicked: " + runtime::current_exception_text());
  }
}

void cancel_update(DownloadGate& gate) { gate.cancel(); }

void wait_until_free(const DownloadGate& gate) {
  while (gate.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace pelko::core
