// The update manager with a fake installation (a shell script standing in for the AppImage, "mounted" through
// the framework's seams over the mount table and the running program) and feeds signed by pelko-sign with a
// key made for each test, served by the content server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/installer/installer.hpp"
#include "support/appimage_run.hpp"
#include "support/content_server.hpp"
#include "support/launcher_feed.hpp"

namespace pelko::installer {
namespace {

namespace fs = std::filesystem;
using base::Environment;
using pelko::testing::AppImageRun;
using pelko::testing::ContentServer;
using pelko::testing::LauncherFeed;
using pelko::testing::TempDir;
using pelko::testing::write_file;

std::string read_file(const fs::path& path) { return pelko::testing::read_whole_file(path); }

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// The fake new release: records its arguments, its environment and what descriptor $LEAKED_FD is in it.
std::string recording_release(std::string_view padding = "") {
  return "#!/bin/sh\n"
         "{ echo \"argv0=$0\"; echo \"argc=$#\"; echo \"leaked=$(readlink /proc/$$/fd/${LEAKED_FD:-none})\"; env; } > \"$MARKER.tmp\"\n"
         "mv \"$MARKER.tmp\" \"$MARKER\"\n"
         "exit 0\n" +
         std::string(padding);
}

const std::string old_release = "#!/bin/sh\necho old launcher\n";

class UpdateManagerTest : public ::testing::Test {
 protected:
  UpdateManagerTest() {
    write_file(installation(), old_release);
    fs::permissions(installation(), fs::perms(0755));
  }

  fs::path installation() const { return dir_.path() / "apps" / "Pelko.AppImage"; }
  fs::path marker() const { return dir_.path() / "marker"; }
  fs::path temp_file() const { return installation().parent_path() / download_name; }

  Config config() {
    Config c;
    c.feed_url = feed_address(server_.origin());
    c.public_key = public_key_;
    c.current_version = "1.1.2";
    c.connect_timeout = std::chrono::milliseconds(2'000);
    c.read_timeout = std::chrono::milliseconds(5'000);
    c.allow_insecure_http = true;
    c.before_restart = [this] {
      ++hook_calls_;
      hook_saw_new_file_ = read_file(installation()) != old_release;
      hook_saw_marker_ = fs::exists(marker());
    };
    return c;
  }

  fs::path mount_point() const { return dir_.path() / "run" / ".mount_PelkoA1b2C3"; }

  // The launcher running from `appimage`, mounted at mount_point().
  AppImageRun run_of(const fs::path& appimage) const {
    return AppImageRun::of(appimage, mount_point(), {"MARKER=" + marker().string(), "PATH=/usr/bin:/bin"});
  }
  Environment env() const { return run_of(installation()).environment(); }

  UpdateManager manager() {
    auto m = UpdateManager::create(config(), env());
    if (!m) throw std::runtime_error(m.error().message());
    return std::move(*m);
  }

  // Serves `content` as release `version` and a feed for it signed with the test key.
  Release publish(std::string_view version, std::string_view content) {
    feed_.publish(version, content);
    auto feed = read_feed(feed_.document(), public_key_);
    return **feed;
  }

  void sign_feed(std::vector<std::string> args, const std::string& key = "key.pem") { feed_.sign(std::move(args), key); }

  // Check, download and apply, as the launcher's apply command does; the failure text, or "" on a restart.
  std::string update_flow() {
    auto m = manager();
    auto check = m.check_feed();
    if (!check) return check.error().message();
    if (check->kind != FeedCheck::Kind::update_available) return "no update";
    auto update = m.download(*check->release);
    if (!update) return update.error().message();
    auto restarted = m.apply_and_restart(std::move(*update));
    if (!restarted) return restarted.error().message();
    restarted_pid_ = restarted->pid;
    EXPECT_EQ(restarted->exit_status, 0);
    return "";
  }

  // Waits for the new launcher to write its marker and to end.
  std::string wait_for_new_launcher() {
    for (int i = 0; i < 500 && !fs::exists(marker()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int status = -1;
    if (restarted_pid_ > 0) ::waitpid(restarted_pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return read_file(marker());
  }

  void expect_untouched() {
    EXPECT_EQ(read_file(installation()), old_release);
    EXPECT_EQ(mode_of(installation()), 0755U);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp_file())));
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(hook_calls_, 0);
  }

  TempDir dir_;
  ContentServer server_;
  LauncherFeed feed_{server_, dir_.path()};
  std::string public_key_ = feed_.public_key();
  int hook_calls_ = 0;
  bool hook_saw_new_file_ = false;
  bool hook_saw_marker_ = true;
  pid_t restarted_pid_ = -1;
};

TEST(FeedAddress, IsTheProductionOriginsLauncherPath) {
  EXPECT_EQ(feed_address("https://cdn.pelko.game"), "https://cdn.pelko.game/launcher");
  EXPECT_EQ(feed_document_url("https://cdn.pelko.game/launcher"),
            "https://cdn.pelko.game/launcher/feed-linux-x86_64.json");
}

// Once APPDIR proves that APPIMAGE names the AppImage this process runs from, the file itself is checked.
TEST_F(UpdateManagerTest, NotInstalledSaysWhy) {
  const fs::path base = dir_.path();
  write_file(base / "plain-file", "x");
  // Named as published: the name in a path must not make a message look like a missing program.
  const fs::path folder = base / "folder" / std::string(updater_program_linux);
  const fs::path link = base / "link" / std::string(updater_program_linux);
  fs::create_directories(folder);
  fs::create_directories(link.parent_path());
  fs::create_symlink(installation(), link);
  const auto with_appimage = [&](std::optional<std::string> appimage) {
    AppImageRun run = run_of(installation());
    run.appimage = std::move(appimage);
    return run;
  };
  struct Case {
    const char* name;
    AppImageRun run;
    const char* needle;  // in the message
    bool auto_locate;    // the message says "auto-locate"
    bool names_program;  // the message names Pelko-Linux-x86_64.AppImage
  };
  const Case cases[] = {
      {"unset", with_appimage(std::nullopt), "APPIMAGE is not set", true, false},
      {"empty", with_appimage(""), "APPIMAGE is not set", true, false},
      {"relative", run_of(std::string(updater_program_linux)), "not an absolute file path", true, false},
      {"root folder", with_appimage("/"), "not an absolute file path", true, false},
      {"parent", with_appimage((base / "..").string()), "not an absolute file path", true, false},
      {"missing file", run_of(base / "gone.AppImage"),
       "Pelko-Linux-x86_64.AppImage is missing: No such file or directory (os error 2)", false, true},
      {"missing folder", run_of(base / "gone" / "x.AppImage"), "(os error 2)", false, true},
      {"file as folder", run_of(base / "plain-file" / "x.AppImage"), "(os error 20)", false, true},
      {"folder", run_of(folder), "the installation is not a file", false, false},
      {"symbolic link", run_of(link), "the installation is a symbolic link", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = UpdateManager::create(config(), c.run.environment());
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().is_not_installed());
    const std::string text = m.error().message();
    EXPECT_TRUE(contains(text, c.needle)) << text;
    EXPECT_EQ(contains(text, "auto-locate"), c.auto_locate) << text;
    EXPECT_EQ(contains(text, updater_program_linux), c.names_program) << text;
  }
}

// Each way of not finding the installation has its kind, whatever the message's words; every other failure is
// of kind other.
TEST_F(UpdateManagerTest, EachFailureCarriesItsKind) {
  using Kind = SelfUpdateFailure::Kind;
  const fs::path base = dir_.path();
  write_file(base / "plain-file", "x");
  const fs::path folder = base / "folder" / "Pelko.AppImage";
  const fs::path link = base / "link" / "Pelko.AppImage";
  fs::create_directories(folder);
  fs::create_directories(link.parent_path());
  fs::create_symlink(installation(), link);
  AppImageRun unset = run_of(installation());
  unset.appimage.reset();
  AppImageRun no_mount = run_of(installation());
  no_mount.mounts.clear();
  Config bad_version = config();
  bad_version.current_version = "1.1";
  struct Case {
    const char* name;
    Config config;
    AppImageRun run;
    Kind kind;
  };
  const Case cases[] = {
      {"APPIMAGE unset", config(), unset, Kind::auto_locate_failed},
      {"APPDIR no mount", config(), no_mount, Kind::auto_locate_failed},
      {"relative", config(), run_of("Pelko.AppImage"), Kind::auto_locate_failed},
      {"missing file", config(), run_of(base / "gone.AppImage"), Kind::installation_missing},
      {"file as folder", config(), run_of(base / "plain-file" / "x.AppImage"), Kind::installation_missing},
      {"folder", config(), run_of(folder), Kind::installation_unusable},
      {"symbolic link", config(), run_of(link), Kind::installation_unusable},
      {"running version not X.Y.Z", bad_version, run_of(installation()), Kind::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = UpdateManager::create(c.config, c.run.environment());
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind, c.kind) << m.error().message();
    EXPECT_EQ(m.error().is_not_installed(), c.kind != Kind::other);
  }

  auto located = manager();
  server_.script({{LauncherFeed::document_path, {{"body", "<html>"}}}});
  const auto rejected = located.check_feed();
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().kind, Kind::other) << rejected.error().message();
  fs::remove(installation());
  const auto gone = located.check_feed();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, Kind::installation_missing) << gone.error().message();
}

// APPIMAGE counts only when this very process runs from the file it names: the running program lies under
// APPDIR, and APPDIR is the FUSE mount of that file, as the mount table shows.
TEST_F(UpdateManagerTest, TheInstallationIsProvenByTheMountAtAPPDIR) {
  const fs::path other_app = dir_.path() / "apps" / "Other-x86_64.AppImage";
  write_file(other_app, "#!/bin/sh\necho another application\n");
  const fs::path other_mount = dir_.path() / "run" / ".mount_OtherXy9Z8w";
  const fs::path extracted = dir_.path() / "squashfs-root";
  const fs::path real_run = dir_.path() / "real-run";
  fs::create_directories(real_run / ".mount_PelkoA1b2C3");
  fs::create_symlink(real_run, dir_.path() / "run-link");

  const AppImageRun ours = run_of(installation());
  const auto changed = [&](auto change) {
    AppImageRun run = ours;
    change(run);
    return run;
  };
  const installer::Mount ext4{ours.appdir.value(), "ext4", "/dev/sdb1"};
  struct Case {
    const char* name;
    AppImageRun run;
    const char* failed_check;  // nullptr: the installation is proven
  };
  const Case cases[] = {
      {"ours", ours, nullptr},
      {"APPDIR with a trailing slash", changed([](AppImageRun& r) { *r.appdir += "/"; }), nullptr},
      {"the mount's source is the whole path",
       changed([&](AppImageRun& r) { r.mounts[0].source = installation().string(); }), nullptr},
      {"a mount point with a space and a tab",
       AppImageRun::of(installation(), dir_.path() / "my run" / "mount\tpoint"), nullptr},
      {"APPDIR through a symbolic link",
       changed([&](AppImageRun& r) {
         r.appdir = (dir_.path() / "run-link" / ".mount_PelkoA1b2C3").string();
         r.mounts[0].mount_point = fs::canonical(real_run / ".mount_PelkoA1b2C3").string();
         r.executable = fs::canonical(real_run / ".mount_PelkoA1b2C3") / "usr" / "bin" / "pelko-launcher";
       }),
       nullptr},
      {"another AppImage's APPIMAGE and APPDIR, inherited",
       changed([&](AppImageRun& r) {
         r = AppImageRun::of(other_app, other_mount, r.more_vars);
         r.executable = "/usr/lib/pelko/pelko-launcher";
       }),
       "the running program does not lie under APPDIR"},
      {"APPIMAGE of another AppImage with our APPDIR",
       changed([&](AppImageRun& r) { r.appimage = other_app.string(); }),
       "the mount at APPDIR does not come from the file APPIMAGE names"},
      {"APPDIR not set", changed([](AppImageRun& r) { r.appdir.reset(); }),
       "APPDIR is not set; the launcher is not running from its AppImage"},
      {"APPDIR relative", changed([](AppImageRun& r) { r.appdir = "run/.mount_PelkoA1b2C3"; }),
       "APPDIR is not an absolute path"},
      {"APPDIR not a mount: an extracted AppImage",
       changed([&](AppImageRun& r) {
         r.appdir = extracted.string();
         r.executable = fs::weakly_canonical(extracted) / "usr" / "bin" / "pelko-launcher";
       }),
       "APPDIR is not a mount point"},
      {"APPDIR a mount that is not FUSE", changed([&](AppImageRun& r) { r.mounts = {ext4}; }),
       "APPDIR is not a FUSE mount"},
      {"our mount hidden by a later one of another file",
       changed([&](AppImageRun& r) {
         r.mounts.push_back({r.mounts[0].mount_point, "fuse.Other-x86_64.AppImage", "Other-x86_64.AppImage"});
       }),
       "the mount at APPDIR does not come from the file APPIMAGE names"},
      // Someone's own FUSE mount whose mount point or source only begins like ours, followed by white space
      // the kernel writes unescaped.
      {"a mount at a folder named APPDIR, a vertical tab and more",
       changed([](AppImageRun& r) { r.mounts[0].mount_point = *r.appdir + "\v/home/someone/fake"; }),
       "APPDIR is not a mount point"},
      {"a mount at a folder named APPDIR, a form feed and more",
       changed([](AppImageRun& r) { r.mounts[0].mount_point = *r.appdir + "\f-\ffuse"; }), "APPDIR is not a mount point"},
      {"a mount at APPDIR whose source is the file's name, a vertical tab and more",
       changed([](AppImageRun& r) { r.mounts[0].source += "\vfake"; }),
       "the mount at APPDIR does not come from the file APPIMAGE names"},
      {"a mount at APPDIR whose source is the file's name and a carriage return",
       changed([](AppImageRun& r) { r.mounts[0].source += "\r"; }),
       "the mount at APPDIR does not come from the file APPIMAGE names"},
      {"a program beside APPDIR whose path only begins like it",
       changed([&](AppImageRun& r) { r.executable = *r.appdir + "-other/usr/bin/pelko-launcher"; }),
       "the running program does not lie under APPDIR"},
      {"no running program known", changed([](AppImageRun& r) { r.executable.clear(); }),
       "the running program does not lie under APPDIR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = UpdateManager::create(config(), c.run.environment());
    if (c.failed_check == nullptr) {
      ASSERT_TRUE(m) << m.error().message() << "\n" << c.run.mount_table();
      EXPECT_EQ(m->installation(), installation());
      continue;
    }
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().is_not_installed());
    const std::string text = m.error().message();
    EXPECT_EQ(text, "auto-locate failed: " + std::string(c.failed_check)) << "says which check failed, no path";
  }
  EXPECT_EQ(read_file(installation()), old_release);
  EXPECT_EQ(read_file(other_app), "#!/bin/sh\necho another application\n");
}

// Without the seams the framework reads this process's own program and mount table: a test program runs from
// no AppImage.
TEST_F(UpdateManagerTest, TheRealProcessIsReadWithoutSeams) {
  const fs::path program = fs::read_symlink("/proc/self/exe");
  struct Case {
    const char* name;
    fs::path appdir;
    const char* failed_check;
  };
  const Case cases[] = {
      {"APPDIR elsewhere", mount_point(), "the running program does not lie under APPDIR"},
      {"APPDIR the test program's folder", program.parent_path(), "APPDIR is not a mount point"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Environment env({"APPIMAGE=" + installation().string(), "APPDIR=" + c.appdir.string()});
    auto m = UpdateManager::create(config(), env);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), "auto-locate failed: " + std::string(c.failed_check));
  }
}

}  // namespace

void PrintTo(const Mount& m, std::ostream* out) {
  *out << "{" << m.mount_point << " | " << m.type << " | " << m.source << "}";
}

namespace {

TEST(MountTable, ParsesEveryLineAsTheKernelWritesIt) {
  const std::string table =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
      "35 22 0:30 / /proc rw,nosuid,nodev,noexec,relatime - proc proc rw\n"
      "not a mount line\n"
      "36 22 0:31 / /short rw -\n"
      "\n"
      "412 22 0:53 / /tmp/.mount_My\\040App\\011X ro,nosuid,nodev,relatime shared:250 master:3 - "
      "fuse.My\\040App.AppImage My\\040App.AppImage ro,user_id=1000,group_id=1000\n"
      "413 22 0:54 /sub /back\\134slash\\012line rw shared:251 - fuse /home/a/b.AppImage rw\n"
      "414 22 0:55 / /dash - rw - tmpfs - rw\n";
  const std::vector<Mount> want = {
      {"/", "ext4", "/dev/sda1"},
      {"/proc", "proc", "proc"},
      {"/tmp/.mount_My App\tX", "fuse.My App.AppImage", "My App.AppImage"},
      {"/back\\slash\nline", "fuse", "/home/a/b.AppImage"},
      {"/dash", "tmpfs", "-"},
  };
  EXPECT_EQ(parse_mount_table(table), want);
  EXPECT_TRUE(parse_mount_table("").empty());
}

// White space the kernel leaves unescaped is part of its field: fields are split on single spaces only.
TEST(MountTable, OtherWhiteSpaceStaysInItsField) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<Mount> want;
  };
  const Case cases[] = {
      {"a vertical tab in the mount point",
       "412 22 0:53 / /tmp/app\v/elsewhere ro shared:1 - fuse.Pelko.AppImage Pelko.AppImage ro\n",
       {{"/tmp/app\v/elsewhere", "fuse.Pelko.AppImage", "Pelko.AppImage"}}},
      {"vertical tabs in the source",
       "412 22 0:53 / /tmp/app ro shared:1 - fuse.x Pelko.AppImage\vx\vy ro\n",
       {{"/tmp/app", "fuse.x", "Pelko.AppImage\vx\vy"}}},
      {"a form feed in the type", "412 22 0:53 / /tmp/app ro - fuse\f.x src ro\n", {{"/tmp/app", "fuse\f.x", "src"}}},
      {"carriage returns in the root", "412 22 0:53 /r\roo\rt /tmp/app ro - fuse src ro\n",
       {{"/tmp/app", "fuse", "src"}}},
      {"a carriage return at the end of the source", "412 22 0:53 / /tmp/app ro - fuse src\r ro\r\n",
       {{"/tmp/app", "fuse", "src\r"}}},
      {"a vertical tab where a separator belongs", "412 22 0:53 / /tmp/app ro\v-\vfuse src ro\n", {}},
      {"white space of every other kind around a field",
       "412 22 0:53 / \v\f\r/tmp/app\v\f\r ro - fuse src ro\n", {{"\v\f\r/tmp/app\v\f\r", "fuse", "src"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_mount_table(c.line), c.want);
  }
}

TEST_F(UpdateManagerTest, InstallationGoneAfterLocatingIsNotInstalled) {
  auto m = manager();
  publish("1.2.0", recording_release());
  fs::remove(installation());
  auto check = m.check_feed();
  ASSERT_FALSE(check);
  EXPECT_TRUE(check.error().is_not_installed());
  EXPECT_TRUE(contains(check.error().message(), updater_program_linux)) << check.error().message();
}

TEST_F(UpdateManagerTest, CheckAnswersFromTheSignedFeed) {
  struct Case {
    const char* version;  // nullptr: an empty feed
    FeedCheck::Kind want;
  };
  const Case cases[] = {
      {nullptr, FeedCheck::Kind::empty_feed},
      {"1.1.2", FeedCheck::Kind::no_update},
      {"1.1.1", FeedCheck::Kind::no_update},
      {"0.9.30", FeedCheck::Kind::no_update},
      {"1.1.3", FeedCheck::Kind::update_available},
      {"1.1.10", FeedCheck::Kind::update_available},
      {"1.10.0", FeedCheck::Kind::update_available},
      {"2.0.0", FeedCheck::Kind::update_available},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version ? c.version : "empty feed");
    std::optional<Release> published;
    if (c.version) {
      published = publish(c.version, recording_release());
    } else {
      sign_feed({"--empty"});
    }
    auto check = manager().check_feed();
    ASSERT_TRUE(check) << check.error().message();
    EXPECT_EQ(check->kind, c.want);
    EXPECT_EQ(check->release, published);
  }
}

TEST_F(UpdateManagerTest, FeedFailuresAreOrdinaryFailures) {
  const std::string feed_path = "/launcher/feed-linux-x86_64.json";
  struct Case {
    const char* name;
    std::function<void(Config&)> prepare;
    const char* needle;
  };
  const Case cases[] = {
      {"unreachable", [](Config& c) { c.feed_url = "http://127.0.0.1:1/launcher"; },
       "launcher update feed: error sending request for url (http://127.0.0.1:1/launcher/feed-linux-x86_64.json)"},
      {"no feed", [&](Config&) { fs::remove(server_.root() / "launcher" / "feed-linux-x86_64.json"); },
       "launcher update feed: HTTP status client error (404 Not Found)"},
      {"server error", [&](Config&) { server_.script({{feed_path, {{"status", 503}}}}); },
       "launcher update feed: HTTP status server error (503 Service Unavailable)"},
      {"cut short", [&](Config&) { server_.script({{feed_path, {{"cut_after", 10}}}}); },
       "launcher update feed: error reading response body: end of file before message length reached"},
      {"not json", [&](Config&) { server_.script({{feed_path, {{"body", "<html>"}}}}); },
       "launcher update feed rejected: not a signed feed document"},
      {"too large", [&](Config&) { server_.script({{feed_path, {{"body", std::string(70'000, ' ')}}}}); },
       "launcher update feed: document exceeds 65536 bytes"},
      {"too large unannounced",
       [&](Config&) { server_.script({{feed_path, {{"body", std::string(70'000, ' ')}, {"no_length", "chunked"}}}}); },
       "launcher update feed: document exceeds 65536 bytes"},
      {"signed by another key", [&](Config&) { sign_feed({"--empty"}, "other.pem"); },
       "launcher update feed rejected: signature does not verify"},
      {"build without a key", [](Config& c) { c.public_key = "unset"; },
       "launcher update feed rejected: no usable launcher update public key"},
  };
  feed_.make_key("other.pem");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.script(nlohmann::json::object());
    publish("1.2.0", recording_release());
    Config cfg = config();
    c.prepare(cfg);
    auto m = UpdateManager::create(cfg, env());
    ASSERT_TRUE(m);
    auto check = m->check_feed();
    ASSERT_FALSE(check);
    EXPECT_FALSE(check.error().is_not_installed());
    EXPECT_TRUE(contains(check.error().message(), c.needle)) << check.error().message();
  }
}

// A feed that trickles would keep the check waiting for ever: less than the floor in a window fails it as a
// time-out (a window of 1 second stands in for the real 30), while a steady body well above it arrives.
TEST_F(UpdateManagerTest, TheFeedKeepsAPaceOrFailsAsATimeOut) {
  struct Case {
    const char* name;
    std::size_t padding;  // white space after the signed document, to make a body that takes seconds
    nlohmann::json behaviour;
    bool arrives;
  };
  const Case cases[] = {
      {"one byte every 50 ms", 0, {{"drip_bytes", 1}, {"drip_interval", 0.05}}, false},
      {"512 bytes every 100 ms", 15000, {{"drip_bytes", 512}, {"drip_interval", 0.1}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("1.2.0", recording_release());
    server_.put(LauncherFeed::document_path, feed_.document() + std::string(c.padding, ' '));
    server_.script({{LauncherFeed::document_path, c.behaviour}});
    Config cfg = config();
    cfg.feed_min_progress = {.bytes = 1024, .window = std::chrono::seconds(1)};
    auto m = UpdateManager::create(cfg, env());
    ASSERT_TRUE(m);
    const auto start = std::chrono::steady_clock::now();
    auto check = m->check_feed();
    if (c.arrives) {
      ASSERT_TRUE(check) << check.error().message();
      EXPECT_EQ(check->kind, FeedCheck::Kind::update_available);
      continue;
    }
    ASSERT_FALSE(check);
    EXPECT_FALSE(check.error().is_not_installed());
    EXPECT_EQ(check.error().message(), "launcher update feed: error reading response body: operation timed out");
    // The whole document would take 20 s at this pace; the read time-out (5 s here) never fires.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  }
}

TEST(UpdateManagerConfig, TheFeedFloorIsOneKibibyteIn30Seconds) {
  const Config defaults;
  EXPECT_EQ(defaults.feed_min_progress.bytes, 1024u);
  EXPECT_EQ(defaults.feed_min_progress.window, std::chrono::seconds(30));
}

TEST_F(UpdateManagerTest, ApplyReplacesTheInstallationAndStartsTheNewOne) {
  const std::string new_release = recording_release();
  publish("1.2.0", new_release);
  // A descriptor without close-on-exec that the new launcher must not inherit.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  Environment environment = env();
  environment.vars.push_back("LEAKED_FD=" + std::to_string(leaked));

  auto created = UpdateManager::create(config(), environment);
  ASSERT_TRUE(created) << created.error().message();
  auto& m = *created;
  auto check = m.check_feed();
  ASSERT_TRUE(check) << check.error().message();
  ASSERT_EQ(check->kind, FeedCheck::Kind::update_available);
  auto update = m.download(*check->release);
  ASSERT_TRUE(update) << update.error().message();
  EXPECT_EQ(read_file(temp_file()), new_release);
  EXPECT_EQ(mode_of(temp_file()), 0755U);
  EXPECT_EQ(read_file(installation()), old_release);  // nothing replaced before the apply

  auto restarted = m.apply_and_restart(std::move(*update));
  ::close(leaked);
  ASSERT_TRUE(restarted) << restarted.error().message();
  EXPECT_EQ(restarted->exit_status, 0);
  restarted_pid_ = restarted->pid;
  const std::string record = wait_for_new_launcher();

  EXPECT_EQ(read_file(installation()), new_release);
  EXPECT_EQ(mode_of(installation()), 0755U);
  EXPECT_FALSE(fs::exists(temp_file()));
  EXPECT_EQ(hook_calls_, 1);
  EXPECT_TRUE(hook_saw_new_file_);  // the hook runs after the replacement...
  EXPECT_FALSE(hook_saw_marker_);   // ...and before the new launcher starts
  EXPECT_TRUE(contains(record, "argv0=" + installation().string() + "\n")) << record;
  EXPECT_TRUE(contains(record, "argc=0\n")) << record;
  EXPECT_TRUE(contains(record, "\nleaked=")) << record;
  EXPECT_FALSE(contains(record, "leaked=/dev/null")) << record;
  EXPECT_TRUE(contains(record, "\nAPPIMAGE=" + installation().string() + "\n")) << record;
  EXPECT_TRUE(contains(record, "\nMARKER=" + marker().string() + "\n")) << record;
  EXPECT_FALSE(contains(record, "\nHOME=")) << record;  // exactly the given environment, not the test's
}

TEST_F(UpdateManagerTest, UnverifiedReleaseLeavesTheInstallationUntouched) {
  const std::string rel_path = "/launcher/Pelko-Linux-x86_64-1.2.0.AppImage";
  const std::string good = recording_release();
  std::string same_size_other = good;
  same_size_other[same_size_other.size() - 2] = 'X';
  struct Case {
    const char* name;
    nlohmann::json behaviour;  // for the release's path
    const char* needle;
  };
  const Case cases[] = {
      {"different bytes", {{"body", same_size_other}}, "launcher update download: SHA-256 mismatch for Pelko-Linux"},
      {"longer", {{"body", good + "#"}}, "launcher update download: size mismatch for Pelko-Linux"},
      {"shorter", {{"body", good.substr(1)}}, "launcher update download: size mismatch"},
      {"longer unannounced", {{"body", good + "#"}, {"no_length", "close"}}, "launcher update download: size mismatch"},
      {"cut short", {{"cut_after", 20}}, "launcher update download: error reading response body: end of file before message length reached"},
      {"missing", {{"status", 404}}, "launcher update download: HTTP status client error (404 Not Found)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("1.2.0", good);
    server_.script({{rel_path, c.behaviour}});
    const std::string text = update_flow();
    EXPECT_TRUE(contains(text, c.needle)) << text;
    expect_untouched();
  }
}

TEST_F(UpdateManagerTest, BadSignatureStopsBeforeAnyDownload) {
  publish("1.2.0", recording_release());
  feed_.make_key("other.pem");
  sign_feed({"--version", "1.2.0", "--file", (dir_.path() / "release").string(), "--url-name",
             "Pelko-Linux-x86_64-1.2.0.AppImage"},
            "other.pem");
  server_.clear_log();
  const std::string text = update_flow();
  EXPECT_TRUE(contains(text, "signature does not verify")) << text;
  expect_untouched();
  for (const auto& r : server_.requests()) EXPECT_FALSE(contains(r.path, ".AppImage")) << r.path;
}

TEST_F(UpdateManagerTest, TheTemporaryNameIsNeverFollowed) {
  publish("1.2.0", recording_release());
  // A link there is replaced, not written through.
  write_file(dir_.path() / "victim", "victim");
  fs::create_symlink(dir_.path() / "victim", temp_file());
  EXPECT_EQ(update_flow(), "");
  wait_for_new_launcher();
  EXPECT_EQ(read_file(dir_.path() / "victim"), "victim");
  EXPECT_EQ(read_file(installation()), recording_release());
}

TEST_F(UpdateManagerTest, AFolderAtTheTemporaryNameFailsTheDownload) {
  publish("1.2.0", recording_release());
  fs::create_directories(temp_file());
  const std::string text = update_flow();
  EXPECT_TRUE(contains(text, "launcher update download: create .pelko-launcher-update: File exists (os error 17)"))
      << text;
  EXPECT_EQ(read_file(installation()), old_release);
  EXPECT_TRUE(fs::is_directory(temp_file()));
  EXPECT_EQ(hook_calls_, 0);
}

TEST_F(UpdateManagerTest, InstallationRemovedBeforeApplyIsNotInstalledAndCleansUp) {
  auto m = manager();
  auto update = m.download(publish("1.2.0", recording_release()));
  ASSERT_TRUE(update) << update.error().message();
  fs::remove(installation());
  auto restarted = m.apply_and_restart(std::move(*update));
  ASSERT_FALSE(restarted);
  EXPECT_TRUE(restarted.error().is_not_installed());
  EXPECT_FALSE(fs::exists(installation()));
  EXPECT_FALSE(fs::exists(temp_file()));
  EXPECT_EQ(hook_calls_, 0);
}

TEST_F(UpdateManagerTest, DroppedDownloadIsRemoved) {
  auto m = manager();
  {
    auto update = m.download(publish("1.2.0", recording_release()));
    ASSERT_TRUE(update) << update.error().message();
    EXPECT_TRUE(fs::exists(temp_file()));
  }
  EXPECT_FALSE(fs::exists(temp_file()));
  EXPECT_EQ(read_file(installation()), old_release);
}

TEST_F(UpdateManagerTest, AReleaseThatCannotStartIsReported) {
  publish("1.2.0", std::string("\x7f" "ELF not really", 15));
  const std::string text = update_flow();
  EXPECT_TRUE(contains(text, "launcher update apply: start " + installation().string() + ": Exec format error (os error 8)"))
      << text;
}

TEST_F(UpdateManagerTest, TheInstallationIsNeverTornOrMissing) {
  // Large enough that the download spans many reads of the watcher.
  const std::string new_release = recording_release(std::string(8 << 20, '#'));
  publish("1.2.0", new_release);
  std::atomic<bool> done{false};
  int torn = 0;
  int saw_old = 0;
  int saw_new = 0;
  std::thread watcher([&] {
    while (!done.load()) {
      const int fd = ::open(installation().c_str(), O_RDONLY);
      if (fd < 0) {
        ++torn;
        continue;
      }
      ::close(fd);
      const std::string now = read_file(installation());
      if (now == old_release) {
        ++saw_old;
      } else if (now == new_release) {
        ++saw_new;
      } else {
        ++torn;
      }
    }
  });
  const std::string text = update_flow();
  if (text.empty()) wait_for_new_launcher();
  // A few more looks at the finished state.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  done = true;
  watcher.join();
  EXPECT_EQ(text, "");
  EXPECT_EQ(torn, 0);
  EXPECT_GT(saw_old, 0);
  EXPECT_GT(saw_new, 0);
}

}  // namespace
}  // namespace pelko::installer
