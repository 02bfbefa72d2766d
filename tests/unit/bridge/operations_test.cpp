#include "platform/bridge/operations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "unit/bridge/test_doubles.hpp"

namespace pelko::bridge {
namespace {

using nlohmann::json;
using test::FakeWindow;

CallResult run(std::string_view name, const json& args, WindowOperations& window) {
  const auto all = operations();
  const auto it = std::ranges::find(all, name, &NamedOperation::name);
  if (it == all.end()) ADD_FAILURE() << "no operation " << name;
  return it == all.end() ? CallResult(std::unexpected("missing")) : it->run(args, window);
}

CallResult refusal(std::string text) { return std::unexpected(std::move(text)); }

TEST(Operations, TheShellOffersExactlyTheseNine) {
  std::set<std::string_view> names;
  for (const auto& operation : operations()) {
    EXPECT_NE(operation.run, nullptr) << operation.name;
    EXPECT_TRUE(names.insert(operation.name).second) << operation.name << " twice";
  }
  EXPECT_EQ(names, (std::set<std::string_view>{op::app_version, op::app_name, op::event_listen, op::event_unlisten,
                                               op::window_close, op::window_minimize, op::window_start_dragging,
                                               op::window_set_progress_bar, op::opener_open_url}));
}

// An operation checks its arguments first: a refused call leaves the window as it was.
TEST(Operations, CheckTheirArgumentsThenAct) {
  const auto bad_event = [](std::string_view name) {
    return refusal("invalid args for " + std::string(name) + ": event must be a string");
  };
  const auto bad_progress = refusal("invalid args for window.setProgressBar: {status, progress} expected");
  const auto bad_url = refusal("invalid args for opener.openUrl: url must be a string");
  struct Case {
    std::string_view name;
    json args;
    CallResult want;
    std::vector<std::string> done;
  };
  const Case cases[] = {
      {op::app_version, json::object(), json("1.1.2"), {}},
      {op::app_name, json::object(), json("Pelko"), {}},
      {op::event_listen, {{"event", "download:progress"}}, json(nullptr), {}},
      {op::event_listen, json::object(), bad_event(op::event_listen), {}},
      {op::event_listen, {{"event", 1}}, bad_event(op::event_listen), {}},
      {op::event_listen, "download:progress", bad_event(op::event_listen), {}},
      {op::event_unlisten, {{"event", "download:error"}}, json(nullptr), {}},
      {op::event_unlisten, {{"event", nullptr}}, bad_event(op::event_unlisten), {}},
      {op::window_close, json::object(), json(nullptr), {"close"}},
      {op::window_close, json(nullptr), json(nullptr), {"close"}},
      {op::window_minimize, json::object(), json(nullptr), {"minimize"}},
      {op::window_start_dragging, json::object(), json(nullptr), {"drag"}},
      {op::window_set_progress_bar, {{"status", "normal"}, {"progress", 42}}, json(nullptr), {"progress normal 42"}},
      {op::window_set_progress_bar, {{"status", "none"}}, json(nullptr), {"progress none 0"}},
      {op::window_set_progress_bar, {{"status", "error"}, {"progress", nullptr}}, json(nullptr), {"progress error 0"}},
      {op::window_set_progress_bar, {{"status", "normal"}, {"progress", 42.9}}, json(nullptr), {"progress normal 42"}},
      {op::window_set_progress_bar, {{"status", "paused"}, {"progress", -5}}, json(nullptr), {"progress paused 0"}},
      {op::window_set_progress_bar, {{"status", "normal"}, {"progress", 1e300}}, json(nullptr), {"progress normal 100"}},
      {op::window_set_progress_bar, {{"status", "normal"}, {"progress", -1e300}}, json(nullptr), {"progress normal 0"}},
      {op::window_set_progress_bar, {{"status", "bogus"}}, bad_progress, {}},
      {op::window_set_progress_bar, {{"status", "Normal"}}, bad_progress, {}},
      {op::window_set_progress_bar, {{"progress", 42}}, bad_progress, {}},
      {op::window_set_progress_bar, {{"status", "normal"}, {"progress", "42"}}, bad_progress, {}},
      {op::window_set_progress_bar, json::array({"normal", 42}), bad_progress, {}},
      {op::opener_open_url, {{"url", "https://pelko.game/discord"}}, json(nullptr), {"open https://pelko.game/discord"}},
      {op::opener_open_url, json::object(), bad_url, {}},
      {op::opener_open_url, {{"url", 1}}, bad_url, {}},
      {op::opener_open_url, "https://pelko.game/discord", bad_url, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    FakeWindow window;
    EXPECT_EQ(run(c.name, c.args, window), c.want);
    EXPECT_EQ(window.done, c.done);
  }
}

// What the window answers when it cannot act reaches the page as its text.
TEST(Operations, AWindowsFailureIsAnsweredAsItsText) {
  FakeWindow window;
  window.button_held = false;
  window.open_failure = "Failed to launch the handler";
  EXPECT_EQ(run(op::window_start_dragging, json::object(), window), refusal("no mouse button is held on the window"));
  EXPECT_EQ(run(op::opener_open_url, {{"url", "https://pelko.game/discord"}}, window),
            refusal("Failed to launch the handler"));
  EXPECT_TRUE(window.done.empty());
}

TEST(Operations, ProgressStatusNames) {
  struct Case {
    std::string_view text;
    std::optional<ProgressStatus> want;
  };
  const Case cases[] = {{"none", ProgressStatus::none},     {"normal", ProgressStatus::normal},
                        {"error", ProgressStatus::error},   {"paused", ProgressStatus::paused},
                        {"indeterminate", ProgressStatus::indeterminate},
                        {"Normal", std::nullopt},           {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_progress_status(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace pelko::bridge
