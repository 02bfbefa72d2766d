// The launcher process: start-up, the setup hook, the fault path and the page's command table.
#pragma once

#include <functional>
#include <string>

#include "app_context/app_context.hpp"
#include "platform/bridge/call_table.hpp"
#include "updater/config.hpp"

namespace pelko::app {

// Where the test build makes start-up fail on purpose; the shipping build runs with none.
enum class FaultProbe {
  none,
  context,              // the application context is not built
  setup_window,         // the setup hook finds no main window
  no_webview_settings,  // the main window's web view has no settings object
};

// What start-up takes from the build. Only the test build of the launcher takes any of it from its
// environment (launch_options_testable.cpp); the shipping build reads the build settings alone.
struct LaunchOptions {
  updater::EngineConfig engine;
  std::string reporting_address;
  bool allow_loopback_reporting = false;
  FaultProbe fault = FaultProbe::none;
  std::string env_probe_file;  // test build: the setup hook writes the web-view variables there
  const shell::AssetTable* page = &app_context::ui_assets;  // test build: a probe page in its place
  std::function<void(bridge::CallTable&)> add_commands;  // test build: commands of the probe page
};

LaunchOptions launch_options();

// The release name that native reports carry: package name, '@', version.
const std::string& release_name();

// Runs the launcher and ends the process with its status; never returns.
[[noreturn]] void run(int argc, char** argv);

// Reports the fault, flushes for at most 2 seconds and ends the process with status 101.
[[noreturn]] void fault(const std::string& message);

}  // namespace pelko::app
