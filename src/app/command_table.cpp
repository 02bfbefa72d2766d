#include "app/command_table.hpp"

#include <thread>

#include "core/commands.hpp"
#include "core/launch.hpp"
#include "core/process_exit.hpp"
#include "core/update_commands.hpp"
#include "launcher_update/launcher_update.hpp"
#include "platform/runtime/fault.hpp"

namespace pelko::app {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using bridge::CallResult;
using bridge::FrontPart;
using bridge::WorkerPart;

// Events of the engine and the background task reach every listener of the page through the shell.
updater::EmitEvent page_events(AppState& state) {
  return [&state](std::string_view name, std::string payload) {
    if (auto* shell = state.shell.load()) {
      shell->emit(std::string(name), ordered_json::parse(payload, nullptr, false));
    }
  };
}

// The background download outlives the command that started it; nobody waits for it.
void spawn_detached(std::function<void()> task) {
  std::thread([task = std::move(task)] { runtime::run_task(task); }).detach();
}

// The main loop ends the process, after the replies and events posted before the request.
core::RequestExit exit_from_main_loop(AppState& state) {
  return [&state](int status) {
    if (auto* shell = state.shell.load()) return shell->post([status] { core::end_process(status); });
    core::end_process(status);
  };
}

// The feed lives under the production origin whatever the channel; the new launcher needs the name.
launcher_update::Options self_update_options(AppState& state) {
  launcher_update::Options options;
  options.config.feed_url = installer::feed_address(state.engine.production_origin);
  options.config.ca_file = state.engine.ca_file;
  options.config.allow_insecure_http = state.engine.allow_insecure_http;
  options.config.before_restart = [&state] {
    if (state.guard != nullptr) state.guard->release();
  };
  return options;
}

CallResult set_experimental(const json& args) {
  const auto* value = args.is_object() && args.contains("experimental") ? &args["experimental"] : nullptr;
  if (value == nullptr || !value->is_boolean()) return std::unexpected(std::string(bad_experimental_argument));
  return core::set_experimental(value->get<bool>());
}

}  // namespace

bridge::CallTable make_command_table(AppState& state) {
  bridge::CallTable table;
  table.add_sync("get_settings", [](const json&) { return core::get_settings(); });
  table.add_sync("set_experimental", set_experimental);
  table.add_sync("get_install_id", [](const json&) { return core::get_install_id(); });
  table.add_sync("local_info", [](const json&) -> CallResult { return core::local_info(); });
  table.add_async("check_for_updates",
                  bridge::on_worker([&state](const json&) { return core::check_for_updates(state.cache, state.engine); }));
  // The gate is claimed here, on the main thread, in the order the page sent its calls; the answer does not
  // wait for a worker.
  table.add_async("download_update", [&state](const json&) -> FrontPart {
    return core::download_update(state.cache, state.gate, page_events(state), spawn_detached, state.engine);
  });
  // With no download running the answer is due at once; only a running download's end is waited for.
  table.add_async("cancel_update", [&state](const json&) -> FrontPart {
    core::cancel_update(state.gate);
    if (!state.gate.is_running()) return FrontPart(std::in_place_type<CallResult>, nullptr);
    return WorkerPart([&state]() -> CallResult {
      core::wait_until_free(state.gate);
      return ordered_json(nullptr);
    });
  });
  table.add_async("launch_game",
                  bridge::on_worker([&state](const json&) { return core::launch_game(exit_from_main_loop(state)); }));
  table.add_async("check_launcher_update", bridge::on_worker([&state](const json&) {
                    return launcher_update::check_launcher_update(self_update_options(state));
                  }));
  table.add_async("apply_launcher_update", bridge::on_worker([&state](const json&) {
                    return launcher_update::apply_launcher_update(self_update_options(state));
                  }));
  return table;
}

}  // namespace pelko::app
