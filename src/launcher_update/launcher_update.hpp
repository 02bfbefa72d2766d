// The two page commands that update the launcher itself through the installer framework: a check with up to
// three attempts, and an apply (check, download, replace, restart) that runs once at a time in the process.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/commands.hpp"
#include "platform/installer/installer.hpp"

namespace pelko::launcher_update {

// True while an apply runs; claimed by compare-and-exchange, released by a plain store.
inline std::atomic<bool> APPLYING{false};

inline constexpr int check_attempt_limit = 3;
inline constexpr std::chrono::milliseconds check_retry_pause{2000};
inline constexpr std::string_view already_applying_text =
    "LAUNCHER_UPDATE_ALREADY_RUNNING: the launcher update is already being applied";
inline constexpr std::string_view locator_diagnostics = "locator diagnostics: platform=non-windows";

using CreateManager =
    std::function<installer::Outcome<installer::UpdateManager>(installer::Config, base::Environment)>;

struct Options {
  installer::Config config;  // feed address, key, and the hook that lets go of the single-instance name
  base::Environment env = base::Environment::current();
  std::chrono::milliseconds retry_pause = check_retry_pause;
  std::function<void(std::chrono::milliseconds)> pause;  // default: sleeps
  CreateManager create_manager;                          // default: installer::UpdateManager::create
  // Ends the process once the new launcher runs; default: core::end_process. Should it return (tests), the
  // apply answers null and APPLYING stays claimed, as for a process that is ending.
  std::function<void(int status)> end_process;
};

// The word the page and the reports see for the framework's kind of a not-installed failure.
std::string_view not_installed_kind(installer::SelfUpdateFailure::Kind kind);
// "launcher self-update not installed: LAUNCHER_NOT_INSTALLED: kind=...; locator diagnostics: ...", reported.
std::string report_not_installed(installer::SelfUpdateFailure::Kind kind);

// true when the feed offers a newer launcher. Failures are reported and answered.
core::CommandResult check_launcher_update(const Options& options);
// null when nothing was applied; after a restart the process ends instead of answering.
core::CommandResult apply_launcher_update(const Options& options);

}  // namespace pelko::launcher_update
