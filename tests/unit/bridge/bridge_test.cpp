// The bridge from the page's message to its one answer, with a stand-in window and workers.
#include "platform/bridge/bridge.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "unit/bridge/test_doubles.hpp"

namespace pelko::bridge {
namespace {

using nlohmann::json;
using test::Answers;
using test::FakeWindow;
using test::ManualWorkers;

constexpr std::string_view our_page = "pelko://localhost/index.html";

CallTable sample_calls() {
  CallTable calls;
  calls.add_sync("echo", [](const json& args) -> CallResult { return args; });
  calls.add_async("later", on_worker([](const json& args) -> CallResult { return json{{"later", args}}; }));
  return calls;
}

// What window "main" may call here: a few operations, one of which the shell does not have, and one address.
std::vector<Grant> sample_grants() {
  const std::vector<std::string> main{"main"};
  return {
      {std::string(op::app_version), main, std::nullopt},
      {std::string(op::event_listen), main, std::nullopt},
      {std::string(op::window_close), main, std::nullopt},
      {std::string(op::window_set_progress_bar), main, std::nullopt},
      {"window.maximize", main, std::nullopt},
      {std::string(op::opener_open_url), main, std::vector<std::string>{"https://pelko.game/discord"}},
  };
}

CallResult refusal(std::string text) { return std::unexpected(std::move(text)); }

TEST(Bridge, AnswersEveryMessageOnceAndActsOnlyWhenAllowed) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> page;
    std::string_view window;
    std::optional<std::string_view> message;
    CallResult want;
    std::vector<std::string> done;
  };
  const auto not_ours = refusal("bridge call refused: not the application page");
  const auto malformed = refusal("malformed bridge call");
  const std::string_view close = R"({"op":"window.close","args":{}})";
  const Case cases[] = {
      {"a page that shows no address", std::nullopt, "main", close, not_ours, {}},
      {"a remote page", "https://pelko.game/index.html", "main", close, not_ours, {}},
      {"a page on another scheme", "http://localhost/index.html", "main", close, not_ours, {}},
      {"a remote page calling a command", "https://pelko.game/", "main", R"({"cmd":"echo","args":{}})", not_ours, {}},
      {"a remote page with no call", "https://pelko.game/", "main", "x", not_ours, {}},
      {"no text", our_page, "main", std::nullopt, malformed, {}},
      {"no JSON", our_page, "main", "window.close", malformed, {}},
      {"no object", our_page, "main", R"(["window.close"])", malformed, {}},
      {"neither command nor operation", our_page, "main", R"({"args":{}})", malformed, {}},
      {"a command", our_page, "main", R"({"cmd":"echo","args":{"a":[1,2]}})", json{{"a", {1, 2}}}, {}},
      {"a command without arguments", our_page, "main", R"({"cmd":"echo"})", json::object(), {}},
      {"commands need no grant", our_page, "other", R"({"cmd":"echo","args":1})", json(1), {}},
      {"an unknown command", our_page, "main", R"({"cmd":"nope"})", refusal("command nope not found"), {}},
      {"an operation as a command", our_page, "main", R"({"cmd":"window.close"})",
       refusal("command window.close not found"), {}},
      {"a granted operation", our_page, "main", close, json(nullptr), {"close"}},
      {"the version", our_page, "main", R"({"op":"app.version"})", json("1.1.2"), {}},
      {"another window", our_page, "other", close, refusal("window.close not allowed on window other"), {}},
      {"an operation not granted", our_page, "main", R"({"op":"window.minimize"})",
       refusal("window.minimize not allowed on window main"), {}},
      {"a command as an operation", our_page, "main", R"({"op":"echo","args":{}})",
       refusal("echo not allowed on window main"), {}},
      {"a granted operation the shell lacks", our_page, "main", R"({"op":"window.maximize"})",
       refusal("unknown operation window.maximize"), {}},
      {"granted, with bad arguments", our_page, "main", R"({"op":"event.listen","args":{"event":7}})",
       refusal("invalid args for event.listen: event must be a string"), {}},
      {"progress", our_page, "main", R"({"op":"window.setProgressBar","args":{"status":"normal","progress":42}})",
       json(nullptr), {"progress normal 42"}},
      {"an allowed address", our_page, "main", R"({"op":"opener.openUrl","args":{"url":"https://pelko.game/discord"}})",
       json(nullptr), {"open https://pelko.game/discord"}},
      {"another address", our_page, "main", R"({"op":"opener.openUrl","args":{"url":"https://pelko.game/"}})",
       refusal("opener.openUrl not allowed on window main"), {}},
      {"an address that is no text", our_page, "main", R"({"op":"opener.openUrl","args":{"url":1}})",
       refusal("opener.openUrl not allowed on window main"), {}},
  };
  const auto calls = sample_calls();
  const auto grants = sample_grants();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindow window;
    ManualWorkers workers;
    const auto spawn = workers.spawn();
    Answers answers;
    handle_message({calls, grants, spawn}, {c.window, c.page, window}, c.message, answers.answer());
    ASSERT_EQ(answers.got.size(), 1U) << "answered before returning";
    EXPECT_EQ(answers.got[0], c.want);
    EXPECT_EQ(window.done, c.done);
    EXPECT_TRUE(workers.queued.empty());
  }
}

TEST(Bridge, AnAsyncCommandAnswersFromItsWorker) {
  const auto calls = sample_calls();
  const auto grants = sample_grants();
  FakeWindow window;
  ManualWorkers workers;
  const auto spawn = workers.spawn();
  Answers answers;
  handle_message({calls, grants, spawn}, {"main", our_page, window}, R"({"cmd":"later","args":[1]})",
                 answers.answer());
  EXPECT_TRUE(answers.got.empty());
  ASSERT_EQ(workers.queued.size(), 1U);
  workers.run_all();
  ASSERT_EQ(answers.got.size(), 1U);
  EXPECT_EQ(answers.got[0], (json{{"later", {1}}}));
}

}  // namespace
}  // namespace pelko::bridge
