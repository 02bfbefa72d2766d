#include "platform/bridge/grants.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_context/app_context.hpp"
#include "pelko/build_config.hpp"
#include "platform/bridge/operations.hpp"

namespace pelko::bridge {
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

TEST(Grants, ContextGrantsWhatThePageUsesAndNothingElse) {
  const auto grants = app_context::window_grants();
  const nlohmann::json none = nlohmann::json::object();
  for (const auto op : {op::app_version, op::app_name, op::event_listen, op::event_unlisten, op::window_close,
                        op::window_minimize, op::window_start_dragging, op::window_set_progress_bar}) {
    EXPECT_TRUE(is_granted(grants, {op, "main", true, &none})) << op;
    EXPECT_FALSE(is_granted(grants, {op, "other", true, &none})) << op;
    EXPECT_FALSE(is_granted(grants, {op, "main", false, &none})) << op << " from a remote page";
  }
  for (const std::string_view op : {"window.maximize", "window.toggleMaximize", "window.setTitle", "window.hide",
                                    "window.setSize", "opener.openPath", "opener.revealItemInDir"}) {
    EXPECT_FALSE(is_granted(grants, {op, "main", true, &none})) << op;
  }
}

TEST(Grants, ContextOpensExactlyTheThreeAddresses) {
  const auto grants = app_context::window_grants();
  const std::string origin = build_config::production_origin;
  const std::string community = build_config::community_url;
  struct Case {
    std::string url;
    bool want;
  };
  const Case cases[] = {
      {community, true},
      {origin + "/launcher/Pelko-Windows-x86_64.exe", true},
      {origin + "/launcher/Pelko-Linux-x86_64.AppImage", true},
      {community.substr(0, community.size() - std::string_view("discord").size()), false},  // the home page
      {origin + "/launcher/feed-linux-x86_64.json", false},
      {origin + "/launcher/", false},
      {std::string(build_config::experimental_origin) + "/launcher/Pelko-Linux-x86_64.AppImage", false},
      {origin + "/launcher/pelko-linux-x86_64.appimage", false},
      {origin + "/launcher/Pelko-Linux-x86_64.AppImage?x=1", false},
      {origin + "/launcher/Pelko-Linux-x86_64.AppImage/", false},
      {" " + community, false},
      {community + "#", false},
      {"http" + community.substr(5), false},
      {"mailto:support@pelko.game", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const nlohmann::json args{{"url", c.url}};
    EXPECT_EQ(is_granted(grants, {op::opener_open_url, "main", true, &args}), c.want) << c.url;
    EXPECT_FALSE(is_granted(grants, {op::opener_open_url, "other", true, &args})) << c.url;
  }
  EXPECT_EQ(app_context::openable_urls().size(), 3U);
}

}  // namespace
}  // namespace pelko::bridge
