#include "platform/shell/grants.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_context/app_context.hpp"

namespace pelko::shell {
namespace {

TEST(Grants, CheckMatchesOperationWindowOriginAndUrl) {
  const std::vector<Grant> grants{
      {"window.close", {"main"}, std::nullopt},
      {"opener.openUrl", {"main"}, std::vector<std::string>{"https://pelko.game/discord"}},
  };
  const auto url = [](std::string u) { return nlohmann::json{{"url", std::move(u)}}; };
  const nlohmann::json none = nlohmann::json::object();
  const nlohmann::json ok = url("https://pelko.game/discord"), other = url("https://pelko.game/"),
                       suffix = url("https://pelko.game/discord/"), number = nlohmann::json{{"url", 1}};
  struct Case {
    std::string_view name, op, window;
    bool local;
    const nlohmann::json* args;
    bool want;
  };
  const Case cases[] = {
      {"granted", "window.close", "main", true, &none, true},
      {"other window", "window.close", "mainx", true, &none, false},
      {"label is whole", "window.close", "mai", true, &none, false},
      {"remote page", "window.close", "main", false, &none, false},
      {"not granted", "window.minimize", "main", true, &none, false},
      {"operation case", "Window.close", "main", true, &none, false},
      {"allowed address", "opener.openUrl", "main", true, &ok, true},
      {"other address", "opener.openUrl", "main", true, &other, false},
      {"address with more", "opener.openUrl", "main", true, &suffix, false},
      {"no address", "opener.openUrl", "main", true, &none, false},
      {"address not text", "opener.openUrl", "main", true, &number, false},
      {"no arguments", "opener.openUrl", "main", true, nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_granted(grants, {c.op, c.window, c.local, c.args}), c.want) << c.name;
  }
}

TEST(Grants, ContextGrantsWhatThePageUsesAndNoAddressYet) {
  const auto grants = app_context::window_grants();
  const nlohmann::json none = nlohmann::json::object();
  for (const auto op : {op::app_version, op::app_name, op::event_listen, op::event_unlisten, op::window_close,
                        op::window_minimize, op::window_start_dragging, op::window_set_progress_bar}) {
    EXPECT_TRUE(is_granted(grants, {op, "main", true, &none})) << op;
    EXPECT_FALSE(is_granted(grants, {op, "other", true, &none})) << op;
  }
  const nlohmann::json any{{"url", "https://cdn.pelko.game/launcher/Pelko-Linux-x86_64.AppImage"}};
  EXPECT_FALSE(is_granted(grants, {op::opener_open_url, "main", true, &any}));
}

}  // namespace
}  // namespace pelko::shell
