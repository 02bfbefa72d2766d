// The test build's launch options, read from its environment as the launcher tests set it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/command_table.hpp"
#include "app/launcher.hpp"
#include "support/env_var.hpp"

namespace pelko::app {
namespace {

using test::EnvVar;

TEST(TestBuildOptions, NamesEachFaultProbeAsTheLauncherTestsDo) {
  struct Case {
    std::optional<std::string> set;
    FaultProbe want;
  };
  const Case cases[] = {
      {std::nullopt, FaultProbe::none},
      {"", FaultProbe::none},
      {"context", FaultProbe::context},
      {"setup-window", FaultProbe::setup_window},
      {"no-webview-settings", FaultProbe::no_webview_settings},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set.value_or("(unset)"));
    const EnvVar fault("PELKO_TEST_FAULT", c.set);
    EXPECT_EQ(launch_options().fault, c.want);
  }
}

// A misspelt probe would start a launcher that faults nowhere, and a test expecting the fault could still pass
// for another reason: the test build refuses to start instead.
TEST(TestBuildOptionsDeathTest, RefusesAFaultProbeOfNoKnownName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* name : {"setup_window", "Context", "no-webview-setting", " context"}) {
    SCOPED_TRACE(name);
    const EnvVar fault("PELKO_TEST_FAULT", name);
    EXPECT_DEATH(launch_options(), std::string("PELKO_TEST_FAULT names no fault probe: \"") + name + "\"\n$");
  }
}

// The probe page's commands join the real table as start-up adds them; one under a real command's name would
// stop the table being built.
TEST(TestBuildCommandTable, TheProbeCommandsJoinTheRealOnesUnderNamesOfTheirOwn) {
  const EnvVar page("PELKO_TEST_PAGE", "probe");
  const auto options = launch_options();
  ASSERT_TRUE(options.add_commands);
  AppState state;
  auto table = make_command_table(state);
  options.add_commands(table);
  for (const char* name : {"probe_report", "probe_scenario", "probe_watch_lines", "probe_fault_main",
                           "probe_fault_worker", "get_settings", "launch_game", "apply_launcher_update"}) {
    EXPECT_NE(table.find(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace pelko::app
