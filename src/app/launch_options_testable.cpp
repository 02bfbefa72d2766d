// The test build of the launcher: the tests point it at their own content server and report collector,
// switch on its fault probes and swap in a probe page through the environment. The shipping launcher has
// none of this.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "app/launcher.hpp"
#include "pelko/build_config.hpp"

namespace pelko::test {
// The probe page (tests/launcher/probe), linked into this build only.
extern const shell::AssetTable launcher_probe_assets;
}  // namespace pelko::test

namespace pelko::app {
namespace {

std::string env_or(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : std::string(fallback);
}

// The names the tests give PELKO_TEST_FAULT.
constexpr std::pair<std::string_view, FaultProbe> fault_probes[] = {
    {"context", FaultProbe::context},
    {"setup-window", FaultProbe::setup_window},
    {"no-webview-settings", FaultProbe::no_webview_settings},
};

// A name no probe has is a mistake of the test that set it, which would otherwise see a launcher that starts
// as if nothing were asked of it: the process stops before it starts anything.
FaultProbe fault_probe(const std::string& name) {
  if (name.empty()) return FaultProbe::none;
  for (const auto& [known, probe] : fault_probes) {
    if (name == known) return probe;
  }
  std::fprintf(stderr, "pelko-launcher: PELKO_TEST_FAULT names no fault probe: \"%s\"\n", name.c_str());
  std::fflush(stderr);
  std::abort();
}

// The probe page writes what it saw, one JSON line a call, to the file the test named; it learns its scenario
// and watches a file of the test (a server's request log) through commands of its own; two commands fault.
void add_probe_commands(bridge::CallTable& table, std::string log_file) {
  table.add_sync("probe_report", [log = std::move(log_file)](const nlohmann::json& args) -> bridge::CallResult {
    std::ofstream out(log, std::ios::app);
    out << args.dump() << '\n' << std::flush;
    if (!out) return std::unexpected("cannot write " + log);
    return nlohmann::ordered_json(nullptr);
  });
  table.add_sync("probe_scenario", [scenario = env_or("PELKO_TEST_PROBE_SCENARIO", "null")](const nlohmann::json&) {
    return bridge::CallResult(nlohmann::ordered_json::parse(scenario));
  });
  table.add_sync("probe_watch_lines", [watched = env_or("PELKO_TEST_PROBE_WATCH", "")](const nlohmann::json&) {
    std::ifstream in(watched);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return bridge::CallResult(lines);
  });
  // Faults of the JSON library, on the main thread and on a worker.
  table.add_sync("probe_fault_main", [](const nlohmann::json&) -> bridge::CallResult {
    return nlohmann::ordered_json::parse("{");
  });
  table.add_async("probe_fault_worker", bridge::on_worker([](const nlohmann::json&) -> bridge::CallResult {
                    return nlohmann::ordered_json::parse("{");
                  }));
}

}  // namespace

LaunchOptions launch_options() {
  LaunchOptions options;
  options.engine.production_origin = env_or("PELKO_TEST_PRODUCTION_ORIGIN", options.engine.production_origin);
  options.engine.experimental_origin = env_or("PELKO_TEST_EXPERIMENTAL_ORIGIN", options.engine.experimental_origin);
  options.engine.allow_insecure_http = true;
  options.reporting_address = env_or("PELKO_TEST_REPORTING_ADDRESS", "");
  options.allow_loopback_reporting = true;
  options.fault = fault_probe(env_or("PELKO_TEST_FAULT", ""));
  options.env_probe_file = env_or("PELKO_TEST_ENV_PROBE", "");
  if (env_or("PELKO_TEST_PAGE", "") == "probe") {
    options.page = &test::launcher_probe_assets;
    options.add_commands = [log = env_or("PELKO_TEST_PROBE_LOG", "/dev/null")](bridge::CallTable& table) {
      add_probe_commands(table, log);
    };
  }
  return options;
}

}  // namespace pelko::app
