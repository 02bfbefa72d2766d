// The Play command with a fake game: a script that records its arguments, working folder, environment and
// whether a descriptor of the launcher reached it.
#include "core/launch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/process_exit.hpp"
#include "support/env_var.hpp"
#include "support/report_collector.hpp"
#include "support/temp_dir.hpp"

namespace pelko::core {
namespace {

namespace fs = std::filesystem;
using channel::Channel;
using test::EnvVar;

// A descriptor number the launcher holds without close-on-exec while it starts the game.
constexpr int leaked_fd = 57;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view content, unsigned mode) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(path, fs::perms(mode));
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

struct Record {
  std::vector<std::string> lines;
  std::map<std::string, std::string> env;

  bool has_line(std::string_view line) const { return std::ranges::find(lines, line) != lines.end(); }
};

// Records "argc=N", "cwd=...", "leaked=yes|no", a separator, then its environment.
std::string fake_game(const fs::path& record) {
  const std::string r = record.string();
  return "#!/bin/sh\n"
         "{ echo \"argc=$#\"; echo \"cwd=$(pwd)\";\n"
         "  if [ -e /proc/$$/fd/" + std::to_string(leaked_fd) + " ]; then echo leaked=yes; else echo leaked=no; fi\n"
         "  echo ---; env; } > '" + r + ".tmp'\n"
         "mv '" + r + ".tmp' '" + r + "'\n";
}

class LaunchTest : public ::testing::Test {
 protected:
  LaunchTest() {
    // A descriptor without close-on-exec, as a library of the launcher might leave one.
    const int fd = ::open("/dev/null", O_RDONLY);
    ::dup2(fd, leaked_fd);
    ::close(fd);
  }
  ~LaunchTest() override { ::close(leaked_fd); }

  fs::path root() const { return dir_.path() / "Pelko"; }
  fs::path folder(Channel channel) const {
    return channel == Channel::experimental ? root() / channel::experimental_folder : root();
  }
  fs::path exe(Channel channel) const { return game_start_files(folder(channel))[0]; }
  fs::path record() const { return dir_.path() / "record"; }

  void install_game(Channel channel, unsigned mode = 0755) { write_file(exe(channel), fake_game(record()), mode); }

  // Runs the command; the exit statuses it asked for.
  CommandResult launch(Channel channel) { return launch_game(recording_exit(), SelectedInstall{channel, folder(channel)}); }

  RequestExit recording_exit() {
    return [this](int status) { exits_.push_back(status); };
  }

  Record wait_for_record() const {
    for (int i = 0; i < 500 && !fs::exists(record()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Record out;
    std::istringstream in(read_file(record()));
    bool in_env = false;
    for (std::string line; std::getline(in, line);) {
      if (line == "---") {
        in_env = true;
      } else if (!in_env) {
        out.lines.push_back(line);
      } else if (const auto eq = line.find('='); eq != std::string::npos) {
        out.env[line.substr(0, eq)] = line.substr(eq + 1);
      }
    }
    return out;
  }

  test::TempDir dir_;
  std::vector<int> exits_;
};

TEST(GameEnvironment, SetsTheChannelThenRemovesTheToolkitVariables) {
  std::vector<std::string> launcher = {"HOME=/home/p", "PELKO_ENV=Inherited", "GDK_BACKEND=x11",
                                       "GDK_BACKEND_X=kept", "WEBKIT_DISABLE_COMPOSITING_MODE=1",
                                       "WEBKIT_DISABLE_DMABUF_RENDERER=1", "LD_LIBRARY_PATH=/opt/lib",
                                       "GTK_THEME=Adwaita:dark", "LD_LIBRARY_PATH=/twice", "EMPTY="};
  const std::vector<std::string> kept = {"HOME=/home/p", "GDK_BACKEND_X=kept", "WEBKIT_DISABLE_COMPOSITING_MODE=1",
                                         "EMPTY="};
  auto production = kept;
  production.insert(production.begin() + 1, "PELKO_ENV=Inherited");
  auto experimental = kept;
  experimental.push_back("PELKO_ENV=Experimental");
  EXPECT_EQ(game_environment(launcher, Channel::production), production);
  EXPECT_EQ(game_environment(launcher, Channel::experimental), experimental);
  // Nothing to remove is no error.
  EXPECT_EQ(game_environment({"A=1"}, Channel::production), std::vector<std::string>{"A=1"});
  EXPECT_EQ(game_environment({}, Channel::experimental), std::vector<std::string>{"PELKO_ENV=Experimental"});
}

TEST_F(LaunchTest, StartsTheSelectedGameWithItsEnvironmentAndEnds) {
  struct Case {
    const char* name;
    Channel channel;
    std::optional<std::string> inherited;  // PELKO_ENV of the launcher
    std::optional<std::string> game_sees;
  };
  const Case cases[] = {
      {"production", Channel::production, std::nullopt, std::nullopt},
      {"production inherits", Channel::production, "Staging", "Staging"},
      {"experimental", Channel::experimental, std::nullopt, "Experimental"},
      {"experimental overrides", Channel::experimental, "Staging", "Experimental"},
  };
  // As the launcher's start-up leaves them, plus what a desktop may have set.
  EnvVar dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  EnvVar compositing("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  EnvVar backend("GDK_BACKEND", "x11");
  EnvVar library_path("LD_LIBRARY_PATH", "/opt/launcher/lib");
  EnvVar theme("GTK_THEME", "Adwaita:dark");
  EnvVar schema("GSETTINGS_SCHEMA_DIR", "/opt/launcher/schemas");
  EnvVar other("PELKO_TEST_OTHER", "kept as is");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() / "Pelko");
    fs::remove(record());
    exits_.clear();
    EnvVar channel_var("PELKO_ENV", c.inherited);
    install_game(c.channel);

    const auto answer = launch(c.channel);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, nullptr);
    EXPECT_EQ(exits_, std::vector<int>{0});
    const Record r = wait_for_record();
    EXPECT_TRUE(r.has_line("argc=0"));
    EXPECT_TRUE(r.has_line("cwd=" + fs::current_path().string()));
    EXPECT_TRUE(r.has_line("leaked=no"));
    const auto seen = r.env.find("PELKO_ENV");
    EXPECT_EQ(seen == r.env.end() ? std::nullopt : std::optional(seen->second), c.game_sees);
    for (const auto name : game_removed_variables) EXPECT_FALSE(r.env.contains(std::string(name))) << name;
    EXPECT_EQ(r.env.at("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");
    EXPECT_EQ(r.env.at("PELKO_TEST_OTHER"), "kept as is");
    EXPECT_EQ(r.env.at("PATH"), std::getenv("PATH"));
  }
}

TEST_F(LaunchTest, RestoresMissingExecuteBitsOnly) {
  const auto files = game_start_files(folder(Channel::production));
  struct Case {
    const char* name;
    std::optional<unsigned> handler;  // std::nullopt: the file is missing
    std::optional<unsigned> script;
    unsigned exe;
    std::optional<unsigned> handler_after, script_after;
    unsigned exe_after;
  };
  const Case cases[] = {
      {"none has a bit", 0644, 0600, 0644, 0755, 0711, 0755},
      {"any bit is enough", 0744, 0654, 0744, 0744, 0654, 0744},
      {"helpers missing", std::nullopt, std::nullopt, 0644, std::nullopt, std::nullopt, 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    fs::remove(record());
    install_game(Channel::production, c.exe);
    if (c.handler) write_file(files[1], "#!/bin/sh\n", *c.handler);
    if (c.script) write_file(files[2], "#!/bin/sh\n", *c.script);

    ASSERT_TRUE(launch(Channel::production));
    EXPECT_EQ(mode_of(files[0]), c.exe_after);
    EXPECT_EQ(c.handler ? std::optional(mode_of(files[1])) : std::nullopt, c.handler_after);
    EXPECT_EQ(c.script ? std::optional(mode_of(files[2])) : std::nullopt, c.script_after);
    wait_for_record();
  }
}

TEST_F(LaunchTest, ALinkToTheClientIsFollowed) {
  const fs::path real = dir_.path() / "elsewhere" / "client";
  write_file(real, fake_game(record()), 0644);
  fs::create_directories(exe(Channel::production).parent_path());
  fs::create_symlink(real, exe(Channel::production));
  ASSERT_TRUE(launch(Channel::production));
  EXPECT_EQ(mode_of(real), 0755U);
  EXPECT_TRUE(wait_for_record().has_line("argc=0"));
}

TEST_F(LaunchTest, FailuresAreReportedAndTheLauncherStays) {
  test::CollectedReports reports;
  const fs::path path = exe(Channel::production);
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string text;
    const char* code;
  };
  const Case cases[] = {
      {"missing", [] {}, "Game executable not found: " + path.string(), "game-exe-missing"},
      {"dangling link", [&] {
         fs::create_directories(path.parent_path());
         fs::create_symlink(dir_.path() / "gone", path);
       },
       "Game executable not found: " + path.string(), "game-exe-missing"},
      {"folder", [&] { fs::create_directories(path); },
       "Failed to launch " + path.string() + ": Permission denied (os error 13)", "game-spawn-failed"},
      {"not a program", [&] { write_file(path, std::string("\x7f" "ELF?", 5), 0755); },
       "Failed to launch " + path.string() + ": Exec format error (os error 8)", "game-spawn-failed"},
  };
  std::vector<test::CollectedReports::Sent> want;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    c.prepare();
    const auto answer = launch(Channel::production);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.text);
    EXPECT_TRUE(exits_.empty());
    want.push_back({c.text, c.code});
  }
  const auto no_root = launch_game(recording_exit(), fail_msg(std::string(no_data_dir_text)));
  EXPECT_EQ(no_root, std::unexpected(std::string(no_data_dir_text)));
  EXPECT_TRUE(exits_.empty());
  want.push_back({std::string(no_data_dir_text), "other"});

  const auto sent = reports.sent();
  ASSERT_EQ(sent.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(sent[i].message, want[i].message);
    EXPECT_EQ(sent[i].code, want[i].code);
  }
}

// The process ends with the status asked for, after what was queued for the reporting service has left.
TEST(EndProcess, FlushesReportsAndEndsWithTheStatus) {
  test::ReportCollector collector;
  for (const int status : {0, 3}) {
    SCOPED_TRACE(status);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      reporting::start(test::reporting_options(collector));
      reporting::current()->capture_message("queued before the exit " + std::to_string(status),
                                            reporting::Level::error);
      end_process(status);
    }
    int raw = -1;
    ASSERT_EQ(::waitpid(child, &raw, 0), child);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), status);
  }
  const auto got = collector.envelopes();
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0].event()["message"], "queued before the exit 0");
  EXPECT_EQ(got[1].event()["message"], "queued before the exit 3");
}

}  // namespace
}  // namespace pelko::core
