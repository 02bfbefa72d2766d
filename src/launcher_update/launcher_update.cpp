#include "launcher_update/launcher_update.hpp"

#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/process_exit.hpp"
#include "core/telemetry.hpp"
#include "platform/runtime/fault.hpp"

namespace pelko::launcher_update {
namespace {

using installer::SelfUpdateFailure;
using installer::Outcome;

// Every failure text of these commands is reported with its step, so that no word inside it can pass for
// another step.
std::string report(core::SelfUpdateStep step, std::string text) {
  return core::report_err(core::FailureFacts{std::move(text), step, std::nullopt});
}

// A blocking task that throws counts as panicked: a fault of its thread, recorded as such; the description is
// what the caller's text carries.
template <class F>
auto without_panic(F&& task) -> std::expected<std::invoke_result_t<F>, std::string> {
  try {
    return std::forward<F>(task)();
  } catch (const std::exception& e) {
    runtime::worker_fault(e.what());
    return std::unexpected("task panicked with message \"" + std::string(e.what()) + "\"");
  } catch (...) {
    runtime::worker_fault(runtime::current_exception_text());
    return std::unexpected(std::string("task panicked"));
  }
}

Outcome<installer::UpdateManager> create_manager(const Options& options) {
  if (options.create_manager) return options.create_manager(options.config, options.env);
  return installer::UpdateManager::create(options.config, options.env);
}

void pause(const Options& options) {
  if (options.pause) return options.pause(options.retry_pause);
  std::this_thread::sleep_for(options.retry_pause);
}

void end_process(const Options& options, int status) {
  if (options.end_process) return options.end_process(status);
  core::end_process(status);
}

Outcome<bool> check_once(const Options& options) {
  auto manager = create_manager(options);
  if (!manager) return std::unexpected(std::move(manager.error()));
  auto answer = manager->check_feed();
  if (!answer) return std::unexpected(std::move(answer.error()));
  return answer->kind == installer::FeedCheck::Kind::update_available;
}

enum class Applied { nothing, restarted };

// The apply makes its own check: an earlier answer of the check command may be stale.
Outcome<Applied> apply_once(const Options& options) {
  auto manager = create_manager(options);
  if (!manager) return std::unexpected(std::move(manager.error()));
  auto answer = manager->check_feed();
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->kind != installer::FeedCheck::Kind::update_available) return Applied::nothing;
  auto update = manager->download(*answer->release);
  if (!update) return std::unexpected(std::move(update.error()));
  auto restarted = manager->apply_and_restart(std::move(*update));
  if (!restarted) return std::unexpected(std::move(restarted.error()));
  end_process(options, restarted->exit_status);
  return Applied::restarted;
}

core::CommandResult apply_answer(const std::expected<Outcome<Applied>, std::string>& outcome) {
  using core::SelfUpdateStep;
  if (!outcome) {
    return std::unexpected(
        report(SelfUpdateStep::apply, "launcher self-update apply task panicked: " + outcome.error()));
  }
  if (*outcome) return nlohmann::ordered_json(nullptr);
  const SelfUpdateFailure& failure = outcome->error();
  if (failure.is_not_installed()) return std::unexpected(report_not_installed(failure.kind));
  return std::unexpected(report(SelfUpdateStep::apply, "launcher self-update apply failed: " + failure.message()));
}

}  // namespace

std::string_view not_installed_kind(installer::SelfUpdateFailure::Kind kind) {
  using Kind = installer::SelfUpdateFailure::Kind;
  switch (kind) {
    case Kind::auto_locate_failed:
      return "auto-locate-failed";
    case Kind::installation_missing:
      return "update-binary-missing";
    case Kind::installation_unusable:
    case Kind::other:
      break;
  }
  return "other";
}

std::string report_not_installed(installer::SelfUpdateFailure::Kind kind) {
  return report(core::SelfUpdateStep::not_installed,
                "launcher self-update not installed: LAUNCHER_NOT_INSTALLED: kind=" +
                    std::string(not_installed_kind(kind)) + "; " + std::string(locator_diagnostics));
}

core::CommandResult check_launcher_update(const Options& options) {
  std::string last_failure;
  for (int attempt = 1; attempt <= check_attempt_limit; ++attempt) {
    if (attempt > 1) pause(options);
    const auto outcome = without_panic([&] { return check_once(options); });
    if (!outcome) {
      return std::unexpected(
          report(core::SelfUpdateStep::check, "launcher self-update check task panicked: " + outcome.error()));
    }
    if (*outcome) return nlohmann::ordered_json(**outcome);
    const SelfUpdateFailure& failure = outcome->error();
    if (failure.is_not_installed()) return std::unexpected(report_not_installed(failure.kind));
    last_failure = failure.message();
  }
  return std::unexpected(report(
      core::SelfUpdateStep::check,
      "launcher self-update check failed after " + std::to_string(check_attempt_limit) + " attempts: " + last_failure));
}

core::CommandResult apply_launcher_update(const Options& options) {
  bool free = false;
  if (!APPLYING.compare_exchange_strong(free, true)) return std::unexpected(std::string(already_applying_text));
  const auto outcome = without_panic([&] { return apply_once(options); });
  // After a restart the process is ending: the flag stays claimed so that nothing starts another apply.
  if (outcome && *outcome && **outcome == Applied::restarted) return nlohmann::ordered_json(nullptr);
  auto answer = apply_answer(outcome);
  APPLYING.store(false);
  return answer;
}

}  // namespace pelko::launcher_update
