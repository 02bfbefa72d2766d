#include "core/locations.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/env_var.hpp"
#include "support/tree_fixture.hpp"

namespace pelko::core {
namespace {

TEST(DataDir, XdgRule) {
  struct Case {
    std::optional<std::string_view> xdg;
    std::optional<std::string_view> home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/data/xdg", "/home/u", "/data/xdg"},
      {"/data/xdg", std::nullopt, "/data/xdg"},
      {"relative/xdg", "/home/u", "/home/u/.local/share"},
      {"./xdg", "/home/u", "/home/u/.local/share"},
      {"~/xdg", "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {std::nullopt, "/home/u", "/home/u/.local/share"},
      {"relative/xdg", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      // A relative home is no home: as if none were given.
      {std::nullopt, "relhome", std::nullopt},
      {std::nullopt, "./home/u", std::nullopt},
      {std::nullopt, "~", std::nullopt},
      {std::nullopt, "", std::nullopt},
      {"relative/xdg", "relhome", std::nullopt},
      {"/data/xdg", "relhome", "/data/xdg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.xdg.value_or("<unset>")) + " | " + std::string(c.home.value_or("<unset>")));
    const auto dir = data_dir_from(c.xdg, c.home);
    ASSERT_EQ(dir.has_value(), c.expected.has_value());
    if (dir) {
      EXPECT_EQ(dir->string(), *c.expected);
    }
  }
}

TEST(InstallRoot, FollowsTheEnvironmentAndCreatesNothing) {
  const test::EnvVar home("HOME", "/nonexistent/home");
  {
    const test::EnvVar xdg("XDG_DATA_HOME", "/nonexistent/xdg");
    EXPECT_EQ(install_root(), std::filesystem::path("/nonexistent/xdg/Pelko"));
  }
  {
    const test::EnvVar xdg("XDG_DATA_HOME", "relative/xdg");
    EXPECT_EQ(install_root(), std::filesystem::path("/nonexistent/home/.local/share/Pelko"));
  }
  {
    const test::EnvVar xdg("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(install_root(), std::filesystem::path("/nonexistent/home/.local/share/Pelko"));
  }
  EXPECT_FALSE(std::filesystem::exists("/nonexistent"));
}

// A HOME that is not an absolute path counts as unset: the account's home folder takes its place, as for an
// empty or missing HOME, instead of a folder below wherever the launcher was started.
TEST(InstallRoot, ARelativeHomeFallsBackAsAnUnsetOne) {
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  ASSERT_EQ(account->pw_dir[0], '/') << "this test needs an account whose home folder is an absolute path";
  const std::filesystem::path expected = std::filesystem::path(account->pw_dir) / ".local/share/Pelko";
  const test::EnvVar xdg("XDG_DATA_HOME", std::nullopt);
  const std::optional<std::string> homes[] = {"relhome", "./relhome", "~", "", std::nullopt};
  for (const auto& home : homes) {
    SCOPED_TRACE(home.value_or("<unset>"));
    const test::EnvVar set_home("HOME", home);
    EXPECT_EQ(install_root(), expected);
  }
}

class Installs : public test::TreeFixture {
 protected:
  std::filesystem::path root() const { return base() / "Pelko"; }
  std::filesystem::path exe_in(const std::filesystem::path& folder) const {
    return folder / "Pelko" / "Binaries" / "Linux" / "PelkoClient-Linux-Shipping";
  }
};

TEST_F(Installs, SelectedInstallFollowsTheSetting) {
  auto production = select_install(root());
  EXPECT_EQ(production.channel, channel::Channel::production);
  EXPECT_EQ(production.folder, root());

  write_file(root() / "launcher-settings.json", R"({"experimental":true})");
  auto experimental = select_install(root());
  EXPECT_EQ(experimental.channel, channel::Channel::experimental);
  EXPECT_EQ(experimental.folder, root() / "Experimental");

  write_file(root() / "launcher-settings.json", R"({"experimental":"true"})");
  EXPECT_EQ(select_install(root()).channel, channel::Channel::production);

  EXPECT_EQ(static_cast<int>(channel::Channel::production), 0);
  EXPECT_EQ(static_cast<int>(channel::Channel::experimental), 1);
  EXPECT_EQ(channel::channel_of(true), channel::Channel::experimental);
  EXPECT_EQ(channel::channel_of(false), channel::Channel::production);
}

TEST_F(Installs, SelectedInstallReadsTheEnvironment) {
  const test::EnvVar xdg("XDG_DATA_HOME", base().string());
  write_file(root() / "launcher-settings.json", R"({"experimental":true})");
  const auto selected = selected_install();
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(selected->folder, root() / "Experimental");
}

TEST_F(Installs, GameExecutable) {
  struct Case {
    const char* name;
    void (*arrange)(const std::filesystem::path& exe);
    bool found;
  };
  const Case cases[] = {
      {"a regular file", [](const std::filesystem::path& exe) { write_file(exe, "#!/bin/sh\n"); }, true},
      {"a folder at its path", [](const std::filesystem::path& exe) { std::filesystem::create_directories(exe); },
       true},
      {"a link to a file",
       [](const std::filesystem::path& exe) {
         write_file(exe.parent_path() / "real", "x");
         link("real", exe);
       },
       true},
      {"a dangling link", [](const std::filesystem::path& exe) { link("missing", exe); }, false},
      {"nothing", [](const std::filesystem::path&) {}, false},
      {"a file where a folder must be",
       [](const std::filesystem::path& exe) { write_file(exe.parent_path().parent_path(), "x"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root());
    std::filesystem::create_directories(root());
    const auto exe = exe_in(root());
    c.arrange(exe);
    const auto got = game_exe(root());
    if (c.found) {
      ASSERT_TRUE(got.has_value()) << got.error().full_text();
      EXPECT_EQ(*got, exe);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().full_text(), "Game executable not found: " + exe.string());
    }
  }
}

}  // namespace
}  // namespace pelko::core
