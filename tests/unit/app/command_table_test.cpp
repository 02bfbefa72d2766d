// The page's ten commands are routed by exact name, each as synchronous or asynchronous as the page expects.
#include "app/command_table.hpp"

#include <gtest/gtest.h>

namespace pelko::app {
namespace {

TEST(CommandTable, RoutesEveryCommandByExactName) {
  AppState state;
  const auto table = make_command_table(state);
  struct Case {
    const char* name;
    bool async;
  };
  const Case cases[] = {
      {"get_settings", false},         {"set_experimental", false},      {"get_install_id", false},
      {"local_info", false},           {"check_for_updates", true},      {"download_update", true},
      {"cancel_update", true},         {"launch_game", true},            {"check_launcher_update", true},
      {"apply_launcher_update", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* entry = table.find(c.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(static_cast<bool>(entry->start), c.async);
    EXPECT_EQ(static_cast<bool>(entry->sync), !c.async);
  }
  for (const char* other : {"Launch_game", "launch_game ", "launchGame", "check_launcher_updates", ""}) {
    EXPECT_EQ(table.find(other), nullptr) << other;
  }
}

}  // namespace
}  // namespace pelko::app
