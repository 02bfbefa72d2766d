#include "core/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/telemetry.hpp"
#include "updater/version_record.hpp"
#include "platform/reporting/client.hpp"
#include "support/env_var.hpp"
#include "support/report_collector.hpp"
#include "support/tree_fixture.hpp"

namespace pelko::core {
namespace {

using namespace std::chrono_literals;

Result<std::filesystem::path> no_root() { return fail_msg("Cannot determine XDG data directory"); }

class Commands : public test::TreeFixture {
 protected:
  std::filesystem::path root() const { return base() / "data" / "Pelko"; }
  static std::filesystem::path exe_in(const std::filesystem::path& folder) {
    return folder / "Pelko" / "Binaries" / "Linux" / "PelkoClient-Linux-Shipping";
  }
  static void put_record(const std::filesystem::path& folder, std::string_view version) {
    write_file(folder / "version.json", updater::serialize_local_version({std::string(version), "1.0.0"}));
  }
  void TearDown() override {
    reporting::stop();
    TreeFixture::TearDown();
  }
};

TEST_F(Commands, GetSettingsGivesTheCompactObject) {
  EXPECT_EQ(get_settings(root())->dump(), R"({"experimental":false})");
  write_file(root() / "launcher-settings.json", R"({"x":1,"experimental":true})");
  EXPECT_EQ(get_settings(root())->dump(), R"({"experimental":true})");
  EXPECT_EQ(get_settings(no_root()), CommandResult(std::unexpected("Cannot determine XDG data directory")));
}

TEST_F(Commands, SetExperimentalSavesEvenTheSameValueAndCreatesTheRoot) {
  for (const bool value : {true, true, false, false}) {
    const auto got = set_experimental(value, root());
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->dump(), value ? R"({"experimental":true})" : R"({"experimental":false})");
    EXPECT_EQ(read_file(root() / "launcher-settings.json"), got->dump());
    EXPECT_EQ(get_settings(root()), *got);
  }
  // An unusable file holding the same value is rewritten in the compact form.
  write_file(root() / "launcher-settings.json", R"( {"experimental":false, "note":1} )");
  ASSERT_TRUE(set_experimental(false, root()).has_value());
  EXPECT_EQ(read_file(root() / "launcher-settings.json"), R"({"experimental":false})");
}

TEST_F(Commands, GetInstallIdGivesAJsonString) {
  const auto id = get_install_id(root());
  ASSERT_TRUE(id.has_value()) << id.error();
  ASSERT_TRUE(id->is_string());
  EXPECT_EQ(id->dump(), "\"" + id->get<std::string>() + "\"");
  EXPECT_EQ(id->get<std::string>().size(), 36u);
  EXPECT_EQ(get_install_id(root()), *id);

  write_file(root() / "install-id.json", R"({"id":" "})");
  EXPECT_EQ(get_install_id(root())->dump(), R"(" ")");

  EXPECT_EQ(get_install_id(no_root()), CommandResult(std::unexpected("Cannot determine XDG data directory")));
  std::filesystem::remove(root() / "install-id.json");
  std::filesystem::create_directories(root() / "install-id.json");
  EXPECT_EQ(get_install_id(root()), CommandResult(std::unexpected("Is a directory (os error 21)")));
}

TEST_F(Commands, LocalInfoCases) {
  struct Case {
    const char* name;
    bool experimental;
    void (*arrange)(const std::filesystem::path& production, const std::filesystem::path& experimental);
    const char* json;
  };
  const Case cases[] = {
      {"no record", false, [](const auto&, const auto&) {}, R"({"installed":false,"version":""})"},
      {"record and executable", false,
       [](const auto& p, const auto&) {
         put_record(p, "1.0.1");
         write_file(exe_in(p), "x");
       },
       R"({"installed":true,"version":"1.0.1"})"},
      {"empty version, executable present", false,
       [](const auto& p, const auto&) {
         put_record(p, "");
         write_file(exe_in(p), "x");
       },
       R"({"installed":false,"version":""})"},
      {"executable missing", false, [](const auto& p, const auto&) { put_record(p, "1.0.1"); },
       R"({"installed":false,"version":"1.0.1"})"},
      {"a folder at the executable's path", false,
       [](const auto& p, const auto&) {
         put_record(p, "1.0.1");
         std::filesystem::create_directories(exe_in(p));
       },
       R"({"installed":true,"version":"1.0.1"})"},
      {"a dangling link at the executable's path", false,
       [](const auto& p, const auto&) {
         put_record(p, "1.0.1");
         link("nowhere", exe_in(p));
       },
       R"({"installed":false,"version":"1.0.1"})"},
      {"unusable record", false,
       [](const auto& p, const auto&) {
         write_file(p / "version.json", R"({"version":"1.0.1"})");
         write_file(exe_in(p), "x");
       },
       R"({"installed":false,"version":""})"},
      {"experimental reads its own folder, not production's", true,
       [](const auto& p, const auto&) {
         put_record(p, "1.0.1");
         write_file(exe_in(p), "x");
       },
       R"({"installed":false,"version":""})"},
      {"experimental install", true,
       [](const auto& p, const auto& e) {
         put_record(p, "1.0.1");
         put_record(e, "2.0.0");
         write_file(exe_in(e), "x");
       },
       R"({"installed":true,"version":"2.0.0"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(base() / "data");
    std::filesystem::create_directories(root());
    if (c.experimental) write_file(root() / "launcher-settings.json", R"({"experimental":true})");
    c.arrange(root(), root() / "Experimental");
    EXPECT_EQ(local_info(select_install(root())).dump(), c.json);
  }
  EXPECT_EQ(local_info(fail_msg("Cannot determine XDG data directory")).dump(),
            R"({"installed":false,"version":""})");
}

TEST_F(Commands, DefaultsFindTheInstallRootInTheEnvironment) {
  const test::EnvVar xdg("XDG_DATA_HOME", (base() / "data").string());
  EXPECT_EQ(set_experimental(true)->dump(), R"({"experimental":true})");
  EXPECT_EQ(read_file(root() / "launcher-settings.json"), R"({"experimental":true})");
  EXPECT_EQ(get_settings()->dump(), R"({"experimental":true})");
  EXPECT_EQ(get_install_id(), get_install_id(root()));
  EXPECT_EQ(local_info().dump(), R"({"installed":false,"version":""})");
}

// Only set_experimental reports; a failed save leaves the tag as it was.
TEST_F(Commands, FailuresReportedAsTheTableSays) {
  test::ReportCollector collector;
  reporting::start(test::reporting_options(collector));
  tag_sentry_channel(false);

  EXPECT_EQ(set_experimental(true, no_root()), CommandResult(std::unexpected("Cannot determine XDG data directory")));
  std::filesystem::create_directories(root() / "launcher-settings.json");
  EXPECT_EQ(set_experimental(true, root()),
            CommandResult(std::unexpected("Failed to save launcher settings: Is a directory (os error 21)")));
  EXPECT_FALSE(get_settings(no_root()).has_value());
  EXPECT_FALSE(get_install_id(no_root()).has_value());
  std::filesystem::create_directories(root() / "install-id.json");
  EXPECT_FALSE(get_install_id(root()).has_value());
  local_info(fail_msg("Cannot determine XDG data directory"));

  std::filesystem::remove(root() / "launcher-settings.json");
  ASSERT_TRUE(set_experimental(true, root()).has_value());
  report_err("after the switch");
  ASSERT_TRUE(reporting::current()->flush(10s));

  const auto got = collector.envelopes();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].event()["message"], "Cannot determine XDG data directory");
  EXPECT_EQ(got[0].event()["fingerprint"], nlohmann::json::array({"other"}));
  EXPECT_EQ(got[1].event()["message"], "Failed to save launcher settings: Is a directory (os error 21)");
  EXPECT_EQ(got[1].event()["tags"]["experimental"], "false");
  EXPECT_EQ(got[2].event()["tags"]["experimental"], "true");
}

}  // namespace
}  // namespace pelko::core
