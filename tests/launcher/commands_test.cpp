// The real launcher's command table driven from its page: the test build's probe page calls the commands
// through the bridge, listens to the download events and writes what it got to a log the test reads.
#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "launcher_fixture.hpp"
#include "platform/shell/commands.hpp"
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

  std::filesystem::path log = data.path() / "probe.jsonl";
  ContentServer server;
};

TEST_F(LauncherCommands, PageChecksThenDownloadsInTheBackgroundAndRefusalsRunNothing) {
  const Release release = probe_release();
  release.publish(server);
  server.script({{release.served_path("base", "Pelko/Content/big.pak"), {{"drip_bytes", 16384}, {"drip_interval", 0.03}}}});

  LauncherProcess launcher(env({{"PELKO_TEST_PAGE", "probe"},
                                {"PELKO_TEST_PROBE_LOG", log.string()},
                                {"PELKO_TEST_PRODUCTION_ORIGIN", server.origin()},
                                // nothing listens there: a check that went to Experimental would fail
                                {"PELKO_TEST_EXPERIMENTAL_ORIGIN", "http://127.0.0.1:9"}}));
  ASSERT_EQ(launcher.wait_for_exit(30s), 0) << "the probe closes the window when done\n" << launcher.standard_error();
  const auto entries = probe_log();
  ASSERT_FALSE(step(entries, "done").is_null()) << read_file(log);
  EXPECT_TRUE(step(entries, "probe_failed").is_null()) << read_file(log);

  // Names not in the table, in any letter case, and a text where a boolean belongs: the shell's refusal.
  EXPECT_EQ(without_step(step(entries, "unknown")), refusal(shell::unknown_command_text("no_such_command")));
  EXPECT_EQ(without_step(step(entries, "wrong_case")), refusal(shell::unknown_command_text("Check_For_Updates")));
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

}  // namespace
}  // namespace pelko::test
