// The real launcher's command table driven from its page: the test build's probe page calls the commands
// through the bridge, listens to the download events and writes what it got to a log the test reads.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "app/command_table.hpp"
#include "launcher_fixture.hpp"
#include "platform/bridge/call_table.hpp"
#include "support/content_server.hpp"
#include "support/release.hpp"

namespace pelko::test {
namespace {

using nlohmann::json;
using testing::ContentServer;
using testing::Release;
using testing::ReleaseObject;

// Base and patch objects, one of them large and sent slowly enough for several progress events.
Release probe_release() {
  Release r;
  r.base = {ReleaseObject{"Pelko/Content/small.bin", "alpha", 0},
            ReleaseObject{"Pelko/Content/big.pak", testing::pattern_bytes(4096, 7), 256 * 1024}};
  r.patch = {ReleaseObject{"Pelko/Content/patch.bin", "patched", 0}};
  return r;
}

class LauncherCommands : public LauncherTest {
 protected:
  std::vector<json> probe_log() const {
    std::vector<json> out;
    std::istringstream in(read_file(log));
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  static json step(const std::vector<json>& log, std::string_view name) {
    for (const json& entry : log) {
      if (entry["step"] == name) return entry;
    }
    return json();
  }
  static json refusal(std::string_view text) { return json{{"failure", text}, {"type", "string"}}; }
  static json answer(std::string_view text) { return json{{"answer", text}}; }
  static json without_step(json entry) {
    entry.erase("step");
    return entry;
  }

  static std::vector<json> steps(const std::vector<json>& log, std::string_view name) {
    std::vector<json> out;
    std::ranges::copy_if(log, std::back_inserter(out), [&](const json& e) { return e["step"] == name; });
    return out;
  }

  // The probe page with `scenario`, against this test's content server.
  EnvChanges probe_env(const json& scenario) const {
    return env({{"PELKO_TEST_PAGE", "probe"},
                {"PELKO_TEST_PROBE_LOG", log.string()},
                {"PELKO_TEST_PROBE_SCENARIO", scenario.dump()},
                {"PELKO_TEST_PRODUCTION_ORIGIN", server.origin()},
                // nothing listens there: a check that went to Experimental would fail
                {"PELKO_TEST_EXPERIMENTAL_ORIGIN", "http://127.0.0.1:9"}});
  }

  std::filesystem::path log = data.path() / "probe.jsonl";
  ContentServer server;
};

TEST_F(LauncherCommands, PageChecksThenDownloadsInTheBackgroundAndRefusalsRunNothing) {
  const Release release = probe_release();
  release.publish(server);
  server.script({{release.served_path("base", "Pelko/Content/big.pak"), {{"drip_bytes", 16384}, {"drip_interval", 0.03}}}});

  LauncherProcess launcher(probe_env({{"name", "checkThenDownload"}}));
  ASSERT_EQ(launcher.wait_for_exit(30s), 0) << "the probe closes the window when done\n" << launcher.standard_error();
  const auto entries = probe_log();
  ASSERT_FALSE(step(entries, "done").is_null()) << read_file(log);
  EXPECT_TRUE(step(entries, "probe_failed").is_null()) << read_file(log);

  // Names not in the table, in any letter case, and a text where a boolean belongs: the shell's refusal.
  EXPECT_EQ(without_step(step(entries, "unknown")), refusal(bridge::unknown_command_text("no_such_command")));
  EXPECT_EQ(without_step(step(entries, "wrong_case")), refusal(bridge::unknown_command_text("Check_For_Updates")));
  EXPECT_EQ(without_step(step(entries, "bad_argument")), refusal(app::bad_experimental_argument));
  EXPECT_EQ(without_step(step(entries, "settings")), answer(R"({"experimental":false})"));
  EXPECT_FALSE(std::filesystem::exists(install_root() / "launcher-settings.json")) << "set_experimental never ran";

  EXPECT_EQ(without_step(step(entries, "check")),
            answer(R"({"up_to_date":false,"local_version":"none","remote_version":"1.0.1"})"));
  EXPECT_EQ(without_step(step(entries, "download")), answer("null"));

  // Progress while the objects arrive, then one final event, the last one.
  std::vector<json> events;
  for (const json& entry : entries) {
    if (entry["step"] == "event") events.push_back(entry);
  }
  ASSERT_GE(events.size(), 2u) << read_file(log);
  EXPECT_EQ(events.back()["event"], "download:complete");
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "download:progress") << events[i];
    EXPECT_TRUE(events[i]["payload"].is_object()) << events[i];
  }
  EXPECT_TRUE(std::ranges::any_of(events, [](const json& e) {
    return e["event"] == "download:progress" && e["payload"]["file"] == "Pelko/Content/big.pak";
  })) << read_file(log);

  for (const auto* set : {&release.base, &release.patch}) {
    for (const ReleaseObject& object : *set) {
      EXPECT_EQ(testing::file_sha256(install_root() / object.path), object.sha256()) << object.path;
    }
  }
  const auto record = json::parse(read_file(install_root() / "version.json"), nullptr, false);
  EXPECT_EQ(record.value("version", ""), "1.0.1") << read_file(install_root() / "version.json");

  // One check's manifest served the download; the refused calls fetched nothing.
  const auto requests = server.requests();
  EXPECT_EQ(std::ranges::count_if(requests, [](const auto& r) { return r.path == "/client/linux/manifest.json"; }), 1);
  EXPECT_TRUE(collector.wait_for(1, 500ms).empty()) << "refusals and a good run report nothing";
}

// More game checks than the machine has cores, all stuck at a server that never answers: the commands that
// follow answer at once, each timed by the page around its call.
TEST_F(LauncherCommands, CommandsDoNotWaitBehindChecksTheServerNeverAnswers) {
  server.script({{"/client/linux/manifest.json", {{"stall_head", 120}}}});
  const unsigned checks = std::max(8U, std::thread::hardware_concurrency()) + 4;
  const std::vector<std::string> measured = {"get_settings", "cancel_update", "launch_game", "download_update"};
  auto environment = probe_env({{"name", "stuckChecks"}, {"checks", checks}, {"measured", measured}});
  environment["PELKO_TEST_PROBE_WATCH"] = server.log_file().string();

  LauncherProcess launcher(environment);
  ASSERT_EQ(launcher.wait_for_exit(60s), 0) << launcher.standard_error();
  const auto entries = probe_log();
  ASSERT_FALSE(step(entries, "done").is_null()) << read_file(log);

  const auto times = steps(entries, "measured");
  ASSERT_EQ(times.size(), measured.size()) << read_file(log);
  for (const json& t : times) {
    EXPECT_LT(t["ms"].get<double>(), 500.0) << t;
    std::printf("%s answered in %.0f ms behind %u stuck checks\n", t["command"].get<std::string>().c_str(),
                t["ms"].get<double>(), checks);
  }
  EXPECT_EQ(times[0]["answer"], R"({"experimental":false})") << times[0];
  EXPECT_EQ(times[1]["answer"], "null") << times[1];
  EXPECT_TRUE(times[2]["failure"].get<std::string>().starts_with("Game executable not found: ")) << times[2];
  EXPECT_EQ(times[3]["answer"], "null") << times[3];
  EXPECT_EQ(step(entries, "checks_settled")["count"], 0) << "every check was still waiting for the server";
}

// A command body that throws: the fault is reported once and flushed; on a worker the page gets the answer
// text and the launcher goes on, on the main thread the launcher ends with 101 without an answer.
TEST_F(LauncherCommands, AFaultInACommandIsReportedOnce) {
  struct Case {
    const char* command;
    int status;
    bool answered;
  };
  const Case cases[] = {{"probe_fault_worker", 0, true}, {"probe_fault_main", 101, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::filesystem::remove(log);
    const auto before = collector.envelopes().size();
    LauncherProcess launcher(probe_env({{"name", "faults"}, {"commands", {c.command}}}));
    ASSERT_EQ(launcher.wait_for_exit(30s), c.status) << launcher.standard_error();
    const auto got = collector.envelopes();  // no waiting: the fault was flushed before the answer or the exit
    ASSERT_EQ(got.size(), before + 1) << launcher.standard_error();
    const auto event = got.back().event();
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_TRUE(event["message"].get<std::string>().starts_with("command " + std::string(c.command) +
                                                                " panicked: [json.exception.parse_error.101]"))
        << event["message"];
    EXPECT_EQ(event["exception"]["values"][0]["mechanism"]["handled"], false);

    const auto entries = probe_log();
    EXPECT_TRUE(step(entries, "probe_failed").is_null()) << read_file(log);
    if (!c.answered) {
      EXPECT_TRUE(step(entries, "fault").is_null()) << read_file(log);
      continue;
    }
    EXPECT_EQ(without_step(step(entries, "fault")),
              (json{{"command", c.command}, {"failure", "command " + std::string(c.command) + " panicked"},
                    {"type", "string"}}));
    EXPECT_EQ(without_step(step(entries, "after")), answer(R"({"experimental":false})")) << "the launcher goes on";
  }
}

// A message far deeper than the page ever sends is refused as no call, and the launcher goes on.
TEST_F(LauncherCommands, ADeeplyNestedMessageIsRefusedAndTheLauncherGoesOn) {
  LauncherProcess launcher(probe_env({{"name", "deepMessages"}, {"depths", {2, 1'000'000}}}));
  ASSERT_EQ(launcher.wait_for_exit(60s), 0) << "the probe closes the window when done\n" << launcher.standard_error();
  const auto entries = probe_log();
  ASSERT_FALSE(step(entries, "done").is_null()) << read_file(log);
  const auto deep = steps(entries, "deep");
  ASSERT_EQ(deep.size(), 2U) << read_file(log);
  EXPECT_EQ(without_step(deep[0]), (json{{"depth", 2}, {"failure", bridge::unknown_command_text("whoami")}}));
  EXPECT_EQ(without_step(deep[1]), (json{{"depth", 1'000'000}, {"failure", bridge::malformed_call_text}}));
  EXPECT_EQ(without_step(step(entries, "after")), answer(R"({"experimental":false})"));
}

}  // namespace
}  // namespace pelko::test
