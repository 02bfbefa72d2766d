#include "platform/bridge/call.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pelko::bridge {
namespace {

using nlohmann::json;

TEST(Call, OnlyOurOwnPageIsACaller) {
  struct Case {
    std::string_view uri;
    bool want;
  };
  const Case cases[] = {
      {"pelko://localhost/index.html", true},
      {"pelko://localhost/", true},
      {"pelko://localhost/frame.html?x=1#y", true},
      {"pelko://localhost", false},
      {"pelko://localhostx/index.html", false},
      {"pelko://localhost.example.com/index.html", false},
      {"pelko://localhost:80/index.html", false},
      {"PELKO://localhost/index.html", false},
      {"pelko://LOCALHOST/index.html", false},
      {"http://localhost/index.html", false},
      {"https://pelko.game/pelko://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_page(c.uri), c.want) << c.uri;
}

TEST(Call, MessagesThatAreNoCall) {
  const std::optional<std::string_view> cases[] = {
      std::nullopt,  // the page posted something other than text
      "",
      "not json",
      "{\"cmd\": \"get_settings\"",
      "{\"cmd\": \"get_settings\"} trailing",
      "[\"cmd\", \"get_settings\"]",
      "\"get_settings\"",
      "null",
      "{}",
      "{\"args\": {}}",
      "{\"cmd\": 1}",
      "{\"cmd\": null, \"args\": {}}",
      "{\"op\": [\"window.close\"]}",
      "{\"cmd\": {}, \"op\": false}",
      "{\"Cmd\": \"get_settings\"}",
      "{\"command\": \"get_settings\"}",
  };
  for (const auto& message : cases) {
    EXPECT_EQ(parse_call(message), std::nullopt) << message.value_or("<no text>");
  }
}

TEST(Call, ACallNamesACommandOrAnOperation) {
  struct Case {
    std::string_view message;
    CallKind kind;
    std::string name;
    json args;
  };
  const Case cases[] = {
      {R"({"cmd":"get_settings","args":{}})", CallKind::command, "get_settings", json::object()},
      {R"({"cmd":"set_experimental","args":{"experimental":true}})", CallKind::command, "set_experimental",
       {{"experimental", true}}},
      {R"({"cmd":"get_settings"})", CallKind::command, "get_settings", json::object()},
      {R"({"cmd":"x","args":null})", CallKind::command, "x", nullptr},
      {R"({"cmd":"x","args":[1,"two"]})", CallKind::command, "x", json::array({1, "two"})},
      {R"({"cmd":"","args":{}})", CallKind::command, "", json::object()},
      {R"({"op":"window.close","args":{}})", CallKind::operation, "window.close", json::object()},
      {R"({"op":"opener.openUrl","args":{"url":"https://pelko.game/discord"}})", CallKind::operation,
       "opener.openUrl", {{"url", "https://pelko.game/discord"}}},
      {R"({"op":"app.version"})", CallKind::operation, "app.version", json::object()},
      // A text "cmd" is read first; one that is not text leaves the "op".
      {R"({"cmd":"get_settings","op":"window.close"})", CallKind::command, "get_settings", json::object()},
      {R"({"op":"window.close","cmd":"get_settings"})", CallKind::command, "get_settings", json::object()},
      {R"({"cmd":7,"op":"window.close"})", CallKind::operation, "window.close", json::object()},
      {" \n{\"cmd\" : \"spaced\" , \"extra\": 1}\t", CallKind::command, "spaced", json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto call = parse_call(c.message);
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->kind, c.kind);
    EXPECT_EQ(call->name, c.name);
    EXPECT_EQ(call->args, c.args);
  }
}

// A command whose arguments nest `levels` deep around `inner`: arrays alone, or arrays and objects by turns.
std::string nested_args(std::size_t levels, std::string_view inner = "1", bool mixed = false) {
  std::string open;
  std::string close;
  for (std::size_t i = 0; i < levels; ++i) {
    const bool object = mixed && i % 2 == 1;
    open += object ? R"({"a":)" : "[";
    close += object ? '}' : ']';
  }
  return R"({"cmd":"whoami","args":)" + open + std::string(inner) + std::string(close.rbegin(), close.rend()) + "}";
}

// The message's own object is one level, so arguments nested max_call_depth - 1 deep are at the limit.
TEST(Call, AMessageNestedDeeperThanThePageEverSendsIsNoCall) {
  const std::size_t at_limit = max_call_depth - 1;
  const std::string brackets(200, '[');
  const std::string quoted = R"(\")" + brackets;  // an escaped quote does not end the string
  struct Case {
    std::string name;
    std::string message;
    bool accepted;
  };
  const Case cases[] = {
      {"arrays at the limit", nested_args(at_limit), true},
      {"arrays one over", nested_args(at_limit + 1), false},
      {"arrays and objects at the limit", nested_args(at_limit, "1", true), true},
      {"arrays and objects one over", nested_args(at_limit + 1, "1", true), false},
      {"a million levels", nested_args(1'000'000), false},
      {"a million levels never closed", R"({"cmd":"whoami","args":)" + std::string(1'000'000, '['), false},
      {"a million opened inside a string", nested_args(1, "\"" + std::string(1'000'000, '[') + "\""), true},
      {"brackets after an escaped quote inside a string", nested_args(at_limit, "\"" + quoted + "\""), true},
      {"brackets in a key", R"({"cmd":"whoami","args":{")" + brackets + R"(":1}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto call = parse_call(c.message);
    ASSERT_EQ(call.has_value(), c.accepted);
    if (call) {
      EXPECT_EQ(call->name, "whoami");
    }
  }
}

}  // namespace
}  // namespace pelko::bridge
