#include "platform/bridge/bridge_script.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string_view>

#include "platform/bridge/call.hpp"
#include "platform/bridge/call_table.hpp"

namespace pelko::bridge {
namespace {

// Runs `script` in a bare JavaScriptCore context with a stand-in bridge that records what it is handed.
std::string run_in_jsc(const std::string& script) {
  JSCContext* context = jsc_context_new();
  const std::string setup =
      "var got = []; window = this; window.__PELKO__ = {[Symbol.for('pelko.event')]: (e, p) => got.push([e, p])};";
  g_object_unref(jsc_context_evaluate(context, setup.c_str(), -1));
  g_object_unref(jsc_context_evaluate(context, script.c_str(), -1));
  JSCValue* got = jsc_context_evaluate(context, "JSON.stringify(got)", -1);
  char* text = jsc_value_to_string(got);
  std::string out = text;
  g_free(text);
  g_object_unref(got);
  g_object_unref(context);
  return out;
}

TEST(BridgeScript, EventScriptHandsNameAndPayloadOverIntact) {
  struct Case {
    std::string name;
    std::string event;
    nlohmann::json payload, delivered;
  };
  const nlohmann::json progress{{"phase", "downloading"}, {"percent", 42}};
  const std::string breakout = "x\"); alert(1); (\"</script>\u2028\u2029";
  const Case cases[] = {
      {"progress", "download:progress", progress, progress},
      {"text that could break out", "download:error", breakout, breakout},
      {"null payload", "download:complete", nullptr, nullptr},
      {"invalid UTF-8 is replaced", "e", "\xff", "\xEF\xBF\xBD"},
      {"odd event name", "a'b\"c", 1, 1},
  };
  for (const auto& c : cases) {
    const auto got = nlohmann::json::parse(run_in_jsc(event_script(c.event, c.payload)));
    const auto want = nlohmann::json::array({nlohmann::json::array({c.event, c.delivered})});
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(BridgeScript, EventScriptIsHarmlessWithoutTheBridge) {
  JSCContext* context = jsc_context_new();
  g_object_unref(jsc_context_evaluate(context, "var window = this;", -1));
  g_object_unref(jsc_context_evaluate(context, event_script("e", 1).c_str(), -1));
  EXPECT_EQ(jsc_context_get_exception(context), nullptr);
  g_object_unref(context);
}

// Runs the bridge script over a stand-in message handler that records every posted message and answers null,
// then `calls`; gives back the messages.
nlohmann::json messages_posted_by(std::string_view calls) {
  JSCContext* context = jsc_context_new();
  const std::string setup = R"(var posted = []; window = this; window.top = window;
    window.webkit = {messageHandlers: {pelko: {postMessage: (m) => { posted.push(m); return Promise.resolve("null"); }}}};)";
  g_object_unref(jsc_context_evaluate(context, setup.c_str(), -1));
  g_object_unref(jsc_context_evaluate(context, std::string(bridge_script()).c_str(), -1));
  g_object_unref(jsc_context_evaluate(context, std::string(calls).c_str(), -1));
  JSCValue* posted = jsc_context_evaluate(context, "JSON.stringify(posted)", -1);
  char* text = jsc_value_to_string(posted);
  auto out = nlohmann::json::parse(text);
  g_free(text);
  g_object_unref(posted);
  g_object_unref(context);
  return out;
}

// The two sides of the bridge agree: every message the page script posts is a call the native side reads, and
// each operation it names is one the shell has, all of them used.
TEST(BridgeScript, PostsCallsTheNativeSideReads) {
  const auto posted = messages_posted_by(R"(const b = window.__PELKO__;
    b.core.invoke("get_settings"); b.core.invoke("set_experimental", {experimental: true});
    b.app.getVersion(); b.app.getName();
    b.window.close(); b.window.minimize(); b.window.startDragging();
    b.window.setProgressBar({status: "normal", progress: 5});
    b.opener.openUrl("https://pelko.game/discord");
    b.event.listen("download:progress", () => {}).then((unlisten) => unlisten());)");
  const CallTable table;
  std::vector<Call> commands;
  std::set<std::string> operations_posted;
  for (const auto& message : posted) {
    SCOPED_TRACE(message.dump());
    ASSERT_TRUE(message.is_string());
    auto call = parse_call(message.get<std::string>());
    ASSERT_TRUE(call.has_value());
    if (call->kind == CallKind::command) {
      commands.push_back(std::move(*call));
      continue;
    }
    EXPECT_NE(table.find(call->name, CallKind::operation), nullptr);
    operations_posted.insert(call->name);
  }
  ASSERT_EQ(commands.size(), 2U);
  EXPECT_EQ(commands[0].name, "get_settings");
  EXPECT_EQ(commands[0].args, nlohmann::json::object());
  EXPECT_EQ(commands[1].name, "set_experimental");
  EXPECT_EQ(commands[1].args, (nlohmann::json{{"experimental", true}}));
  std::set<std::string> all;
  for (const auto& operation : operations()) all.emplace(operation.name);
  EXPECT_EQ(operations_posted, all);
}

}  // namespace
}  // namespace pelko::bridge
