#include "platform/shell/bridge_script.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>

#include "platform/shell/taskbar.hpp"

namespace pelko::shell {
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

TEST(Taskbar, ProgressStatusNames) {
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
}  // namespace pelko::shell
