// The demo's releases (scripts/demo-release.py) as the engine sees them: the production release installs as
// base + patch, the Experimental one on the same base updates that install by its patch alone, and the game
// client that lands is an executable script that names its release, channel and PELKO_ENV.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "integration/engine_process.hpp"
#include "support/content_server.hpp"
#include "updater/version_record.hpp"

namespace pelko::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view client_path = "Pelko/Binaries/Linux/PelkoClient-Linux-Shipping";

// Runs `argv` with exactly `env`, standard output into `out`; the exit code, or -1.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& out) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void generate(const fs::path& root, const std::string& version, const std::string& channel, const fs::path& tmp) {
  fs::remove_all(root);
  const std::vector<std::string> argv{PELKO_PYTHON, PELKO_DEMO_RELEASE_SCRIPT, "--out", root.string(),
                                      "--version", version, "--channel", channel};
  ASSERT_EQ(run(argv, {"PATH=/usr/bin:/bin"}, tmp / "generator.out"), 0) << "demo-release.py " << version;
}

struct Step {
  std::string version;
  std::string channel;
  std::optional<std::string> pelko_env{};  // what the launcher would pass for the channel
  std::string expected_output;             // of the game client without a display
  std::set<std::string> requested;         // every path the download asks for, the manifest included
};

std::vector<Step> steps() {
  const std::string base = "/client/linux/base/1.0.0/";
  const std::string manifest = "/client/linux/manifest.json";
  return {
      {.version = "1.0.1",
       .channel = "Production",
       .expected_output = "Pelko 1.0.1 (Production) started\nPELKO_ENV=(not set)\n",
       // A first install takes the base without the objects that the patch replaces.
       .requested = {manifest, base + "Pelko.sh", base + "Pelko/Content/Paks/pakchunk0-Linux.pak",
                     base + "Pelko/Content/Movies/Intro.bk2", "/client/linux/patch/1.0.1/" + std::string(client_path),
                     "/client/linux/patch/1.0.1/Pelko/Content/Paks/pakchunk1-Linux.pak"}},
      {.version = "1.1.0",
       .channel = "Experimental",
       .pelko_env = "Experimental",
       .expected_output = "Pelko 1.1.0 (Experimental) started\nPELKO_ENV=Experimental\n",
       // The same base is installed already: only the patch comes.
       .requested = {manifest, "/client/linux/patch/1.1.0/" + std::string(client_path),
                     "/client/linux/patch/1.1.0/Pelko/Content/Paks/pakchunk1-Linux.pak"}},
  };
}

TEST(DemoRelease, InstallsThenUpdatesByPatchAndTheGameReportsItsRelease) {
  const ContentServer server;
  const TempDir tmp;
  const fs::path install = tmp.path() / "install";
  for (const Step& step : steps()) {
    SCOPED_TRACE(step.version);
    generate(server.root(), step.version, step.channel, tmp.path());
    server.clear_log();

    EngineProcess engine({"download", "--origin", server.origin(), "--install", install.string()}, tmp.path() / "out");
    ASSERT_EQ(engine.exit_code(), 0) << engine.errors();
    ASSERT_FALSE(engine.lines().empty());
    EXPECT_EQ(engine.lines().back(), R"({"outcome":"ok"})");
    EXPECT_EQ(updater::read_local(install), (manifest::LocalVersion{step.version, "1.0.0"}));

    std::set<std::string> requested;
    for (const LoggedRequest& r : server.requests()) requested.insert(r.path);
    EXPECT_EQ(requested, step.requested);

    const fs::path client = install / client_path;
    struct stat st {};
    ASSERT_EQ(::stat(client.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u) << std::oct << st.st_mode;
    std::vector<std::string> env{"PATH=/usr/bin:/bin"};
    if (step.pelko_env) env.push_back("PELKO_ENV=" + *step.pelko_env);
    EXPECT_EQ(run({client.string()}, env, tmp.path() / "game.out"), 0);
    EXPECT_EQ(read_file(tmp.path() / "game.out"), step.expected_output);
  }
}

}  // namespace
}  // namespace pelko::testing
