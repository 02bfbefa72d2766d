// The self-update commands against the real framework: a fake installation (a script standing in for the
// AppImage, named by APPIMAGE and "mounted" at APPDIR through the framework's seams) and feeds signed with a
// key made for the test.
#include "launcher_update/launcher_update.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/fault.hpp"
#include "support/appimage_run.hpp"
#include "support/content_server.hpp"
#include "support/launcher_feed.hpp"
#include "support/report_collector.hpp"
#include "support/unresolvable_host.hpp"

namespace pelko::launcher_update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pelko::testing::AppImageRun;
using pelko::testing::ContentServer;
using pelko::testing::LauncherFeed;
using pelko::testing::read_whole_file;
using pelko::testing::write_file;
using Sent = test::CollectedReports::Sent;

const std::string old_release = "#!/bin/sh\necho old launcher\n";
// The new launcher writes the marker named in its environment.
const std::string new_release = "#!/bin/sh\n{ echo started; env; } > \"$MARKER.tmp\"\nmv \"$MARKER.tmp\" \"$MARKER\"\n";

std::string not_installed_text(std::string_view kind) {
  return "launcher self-update not installed: LAUNCHER_NOT_INSTALLED: kind=" + std::string(kind) +
         "; locator diagnostics: platform=non-windows";
}

// The answer as one readable text: the failure itself, or "ok: " and the JSON.
std::string shown(const core::CommandResult& answer) {
  return answer ? "ok: " + answer->dump() : answer.error();
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

class LauncherUpdateTest : public ::testing::Test {
 protected:
  LauncherUpdateTest() {
    write_file(installation(), old_release);
    fs::permissions(installation(), fs::perms(0755));
    APPLYING.store(false);
  }
  ~LauncherUpdateTest() override { APPLYING.store(false); }

  fs::path installation() const { return dir_.path() / "apps" / "Pelko.AppImage"; }
  fs::path marker() const { return dir_.path() / "marker"; }

  // Short time-outs, recorded pauses and exits; everything else as the launcher has it.
  Options options() {
    Options o;
    o.config.feed_url = installer::feed_address(server_.origin());
    o.config.public_key = feed_.public_key();
    o.config.current_version = "1.1.2";
    o.config.connect_timeout = 2s;
    o.config.read_timeout = 5s;
    o.config.allow_insecure_http = true;
    o.config.before_restart = [this] { ++releases_; };
    o.env = run_of(installation()).environment();
    o.pause = [this](std::chrono::milliseconds pause) { pauses_.push_back(pause); };
    o.create_manager = [this](installer::Config config, base::Environment env) {
      ++creates_;
      return installer::UpdateManager::create(std::move(config), std::move(env));
    };
    o.end_process = [this](int status) { exits_.push_back(status); };
    return o;
  }

  // The launcher running from `appimage`, mounted where the AppImage runtime would put it.
  AppImageRun run_of(const fs::path& appimage) const {
    return AppImageRun::of(appimage, dir_.path() / "run" / ".mount_PelkoA1b2C3",
                           {"MARKER=" + marker().string(), "PATH=/usr/bin:/bin"});
  }

  Options with_run(const AppImageRun& run) {
    Options o = options();
    o.env = run.environment();
    return o;
  }

  void expect_untouched() const {
    EXPECT_EQ(read_whole_file(installation()), old_release);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(releases_, 0);
    EXPECT_TRUE(exits_.empty());
  }

  std::string wait_for_marker() const {
    for (int i = 0; i < 500 && !fs::exists(marker()); ++i) std::this_thread::sleep_for(20ms);
    return read_whole_file(marker());
  }

  test::TempDir dir_;
  ContentServer server_;
  LauncherFeed feed_{server_, dir_.path()};
  std::vector<std::chrono::milliseconds> pauses_;
  std::vector<int> exits_;
  int creates_ = 0;
  int releases_ = 0;
};

TEST(NotInstalledKind, EachKindOfTheFrameworkHasItsWord) {
  using Kind = installer::SelfUpdateFailure::Kind;
  struct Case {
    Kind kind;
    const char* word;
  };
  const Case cases[] = {
      {Kind::auto_locate_failed, "auto-locate-failed"},
      {Kind::installation_missing, "update-binary-missing"},
      {Kind::installation_unusable, "other"},
      {Kind::other, "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(not_installed_kind(c.kind), c.word) << c.word;
}

TEST(NotInstalledKind, TheTextIsReportedWithItsKindOnly) {
  test::CollectedReports reports;
  EXPECT_EQ(report_not_installed(installer::SelfUpdateFailure::Kind::auto_locate_failed),
            not_installed_text("auto-locate-failed"));
  EXPECT_EQ(reports.sent(),
            (std::vector<Sent>{{not_installed_text("auto-locate-failed"), "launcher-selfupdate-not-installed"}}));
}

TEST_F(LauncherUpdateTest, NotInstalledFailsAtTheFirstAttemptWithItsKind) {
  test::CollectedReports reports;
  fs::create_directories(dir_.path() / "links");
  fs::create_symlink(installation(), dir_.path() / "links" / "Pelko.AppImage");
  struct Case {
    const char* name;
    AppImageRun run;
    const char* kind;
  };
  const Case cases[] = {
      {"not run from an AppImage", AppImageRun::outside({"PATH=/bin"}), "auto-locate-failed"},
      {"relative", run_of("Pelko.AppImage"), "auto-locate-failed"},
      {"file gone", run_of(dir_.path() / "gone.AppImage"), "update-binary-missing"},
      {"symbolic link", run_of(dir_.path() / "links" / "Pelko.AppImage"), "other"},
  };
  feed_.publish("1.2.0", new_release);
  std::vector<Sent> want;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    creates_ = 0;
    EXPECT_EQ(shown(check_launcher_update(with_run(c.run))), not_installed_text(c.kind));
    EXPECT_EQ(creates_, 1);
    EXPECT_TRUE(pauses_.empty());
    EXPECT_EQ(shown(apply_launcher_update(with_run(c.run))), not_installed_text(c.kind));
    EXPECT_FALSE(APPLYING.load());
    want.insert(want.end(), 2, Sent{not_installed_text(c.kind), "launcher-selfupdate-not-installed"});
  }
  expect_untouched();
  EXPECT_EQ(reports.sent(), want);
}

// The framework's kind chooses the not-installed word, and the command that fails chooses the telemetry code,
// whatever words the framework's message holds: a message may carry a path, and a path any words.
TEST_F(LauncherUpdateTest, KindsDecideWhateverTheFrameworksMessageSpells) {
  using Kind = installer::SelfUpdateFailure::Kind;
  const auto failing = [this](Kind kind, const std::string& message) {
    Options o = options();
    o.create_manager = [this, kind, message](installer::Config,
                                             base::Environment) -> installer::Outcome<installer::UpdateManager> {
      ++creates_;
      return std::unexpected(installer::SelfUpdateFailure{kind, Error::msg(message)});
    };
    return o;
  };
  {
    SCOPED_TRACE("not installed");
    test::CollectedReports reports;
    struct Case {
      Kind kind;
      const char* message;
      const char* word;
    };
    const Case cases[] = {
        {Kind::installation_unusable, "auto-locate failed: Pelko-Linux-x86_64.AppImage is missing", "other"},
        {Kind::installation_missing, "the installation is a symbolic link", "update-binary-missing"},
        {Kind::auto_locate_failed, "Pelko-Linux-x86_64.AppImage is missing: Manifest file", "auto-locate-failed"},
        {Kind::installation_unusable, "Pelko-Windows-x86_64.exe not found", "other"},
    };
    std::vector<Sent> want;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.message);
      EXPECT_EQ(shown(check_launcher_update(failing(c.kind, c.message))), not_installed_text(c.word));
      EXPECT_EQ(shown(apply_launcher_update(failing(c.kind, c.message))), not_installed_text(c.word));
      want.insert(want.end(), 2, Sent{not_installed_text(c.word), "launcher-selfupdate-not-installed"});
    }
    EXPECT_EQ(reports.sent(), want);
  }
  {
    SCOPED_TRACE("other failures");
    test::CollectedReports reports;
    struct Case {
      const char* message;
      const char* check_code;  // empty: not sent
    };
    const Case cases[] = {
        {"replace /home/launcher self-update not installed/Pelko.AppImage: Is a directory (os error 21)",
         "launcher-selfupdate-check-failed"},
        {"start /opt/launcher self-update apply/Pelko.AppImage: Exec format error (os error 8)",
         "launcher-selfupdate-check-failed"},
        {"feed under /launcher self-update not installed: operation timed out", ""},
    };
    std::vector<Sent> want;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.message);
      const std::string check_text = "launcher self-update check failed after 3 attempts: " + std::string(c.message);
      const std::string apply_text = "launcher self-update apply failed: " + std::string(c.message);
      EXPECT_EQ(shown(check_launcher_update(failing(Kind::other, c.message))), check_text);
      EXPECT_EQ(shown(apply_launcher_update(failing(Kind::other, c.message))), apply_text);
      if (*c.check_code) want.push_back({check_text, c.check_code});
      want.push_back({apply_text, "launcher-selfupdate-apply-failed"});
    }
    EXPECT_EQ(reports.sent(), want);
  }
  EXPECT_FALSE(APPLYING.load());
  expect_untouched();
}

TEST_F(LauncherUpdateTest, TheFeedsAnswerIsTheCheck) {
  test::CollectedReports reports;
  struct Case {
    const char* version;  // nullptr: a feed with no release
    bool offered;
  };
  const Case cases[] = {{nullptr, false}, {"1.1.2", false}, {"1.0.9", false}, {"1.1.3", true}, {"1.10.0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version ? c.version : "empty");
    if (c.version) {
      feed_.publish(c.version, new_release);
    } else {
      feed_.publish_empty();
    }
    EXPECT_EQ(shown(check_launcher_update(options())), c.offered ? "ok: true" : "ok: false");
  }
  EXPECT_EQ(creates_, 5);
  EXPECT_TRUE(pauses_.empty());
  expect_untouched();
  EXPECT_TRUE(reports.sent().empty());
}

TEST_F(LauncherUpdateTest, FailedChecksAreTriedThreeTimes) {
  test::CollectedReports reports;
  struct Case {
    const char* name;
    std::function<void(Options&)> prepare;
    std::string text;
    const char* code;  // empty: not sent
  };
  const std::string unreachable = "http://127.0.0.1:1/launcher";
  const Case cases[] = {
      {"unreachable", [&](Options& o) { o.config.feed_url = unreachable; },
       "launcher self-update check failed after 3 attempts: launcher update feed: error sending request for url (" +
           installer::feed_document_url(unreachable) + "): tcp connect error: Connection refused (os error 111)",
       ""},
      // The feed's server cannot put a code the page acts on into the text through the host it redirects to.
      {"redirected to an unresolvable host named LAUNCHER_NOT_INSTALLED",
       [&](Options&) {
         server_.script({{LauncherFeed::document_path,
                          {{"redirect", "http://" + pelko::testing::unresolvable_host("LAUNCHER_NOT_INSTALLED") + "/"}}}});
       },
       "launcher self-update check failed after 3 attempts: launcher update feed: error sending request for url (" +
           server_.url(LauncherFeed::document_path) +
           "): dns error: failed to lookup address information: Couldn't resolve host name",
       ""},
      {"a feed that trickles",
       [&](Options& o) {
         o.config.feed_min_progress = {.bytes = 1024, .window = 1s};
         server_.script({{LauncherFeed::document_path, {{"drip_bytes", 1}, {"drip_interval", 0.05}}}});
       },
       "launcher self-update check failed after 3 attempts: launcher update feed: error reading response body: "
       "operation timed out",
       ""},
      {"not a feed", [&](Options&) { server_.script({{LauncherFeed::document_path, {{"body", "<html>"}}}}); },
       "launcher self-update check failed after 3 attempts: launcher update feed rejected: not a signed feed document",
       "launcher-selfupdate-check-failed"},
      {"signed by another key", [&](Options&) { feed_.sign({"--empty"}, "other.pem"); },
       "launcher self-update check failed after 3 attempts: launcher update feed rejected: signature does not verify",
       "launcher-selfupdate-check-failed"},
  };
  feed_.make_key("other.pem");
  std::vector<Sent> want;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.script(nlohmann::json::object());
    feed_.publish("1.2.0", new_release);
    server_.clear_log();
    creates_ = 0;
    pauses_.clear();
    Options o = options();
    c.prepare(o);
    EXPECT_EQ(shown(check_launcher_update(o)), c.text);
    EXPECT_EQ(creates_, 3);
    EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{2000ms, 2000ms}));
    if (c.name != std::string_view("unreachable")) {
      EXPECT_EQ(server_.requests().size(), 3U);
    }
    if (*c.code) want.push_back({c.text, c.code});
  }
  expect_untouched();
  EXPECT_EQ(reports.sent(), want);
}

// The real pauses: two of 2 seconds between three attempts.
TEST_F(LauncherUpdateTest, AttemptsArePausedByTwoSeconds) {
  Options o = options();
  o.config.feed_url = "http://127.0.0.1:1/launcher";
  o.pause = nullptr;
  const auto start = std::chrono::steady_clock::now();
  const auto answer = check_launcher_update(o);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("launcher self-update check failed after 3 attempts: ")) << answer.error();
  EXPECT_EQ(creates_, 3);
  EXPECT_GE(took, 4s);
}

TEST_F(LauncherUpdateTest, ATaskThatPanicsIsNotTriedAgain) {
  test::CollectedReports reports;
  Options o = options();
  o.create_manager = [this](installer::Config, base::Environment) -> installer::Outcome<installer::UpdateManager> {
    ++creates_;
    throw std::runtime_error("boom");
  };
  const std::string check_text = "launcher self-update check task panicked: task panicked with message \"boom\"";
  const std::string apply_text = "launcher self-update apply task panicked: task panicked with message \"boom\"";
  std::vector<std::string> faults;
  const auto previous = runtime::set_fault_hook([&faults](std::string_view d) { faults.emplace_back(d); });
  EXPECT_EQ(shown(check_launcher_update(o)), check_text);
  EXPECT_EQ(creates_, 1);
  EXPECT_TRUE(pauses_.empty());
  EXPECT_EQ(shown(apply_launcher_update(o)), apply_text);
  runtime::set_fault_hook(previous);
  EXPECT_EQ(faults, (std::vector<std::string>{"boom", "boom"})) << "each panic is a fault of its thread too";
  EXPECT_FALSE(APPLYING.load());
  EXPECT_EQ(reports.sent(), (std::vector<Sent>{{check_text, "launcher-selfupdate-check-failed"},
                                              {apply_text, "launcher-selfupdate-apply-failed"}}));
}

TEST_F(LauncherUpdateTest, ApplyReplacesTheInstallationStartsItAndEnds) {
  feed_.publish("1.2.0", new_release);
  EXPECT_EQ(shown(apply_launcher_update(options())), "ok: null");
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_EQ(releases_, 1);
  EXPECT_EQ(read_whole_file(installation()), new_release);
  EXPECT_TRUE(contains(wait_for_marker(), "started\n"));
  // The process is ending: no other apply may begin.
  EXPECT_TRUE(APPLYING.load());
  EXPECT_EQ(shown(apply_launcher_update(options())), std::string(already_applying_text));
}

// A newer signed release is offered in each situation; only the AppImage this process runs from is replaced.
// APPIMAGE and APPDIR inherited from another AppImage, a link, a relative path or an APPDIR that is no mount
// leave every file as it was and fetch no release.
TEST_F(LauncherUpdateTest, OnlyTheAppImageThisProcessRunsFromIsUpdated) {
  const std::string other_content = "#!/bin/sh\necho another application\n";
  const fs::path other_app = dir_.path() / "apps" / "Other-x86_64.AppImage";
  write_file(other_app, other_content);
  fs::permissions(other_app, fs::perms(0755));
  const fs::path link = dir_.path() / "links" / "Pelko.AppImage";
  fs::create_directories(link.parent_path());
  fs::create_symlink(installation(), link);
  const auto with = [&](AppImageRun run, auto change) {
    change(run);
    return run;
  };
  const AppImageRun inherited = with(AppImageRun::of(other_app, dir_.path() / "run" / ".mount_OtherXy9Z8w"),
                                     [](AppImageRun& r) { r.executable = "/usr/lib/pelko/pelko-launcher"; });
  const AppImageRun not_a_mount = with(run_of(installation()), [](AppImageRun& r) { r.mounts.clear(); });
  struct Case {
    const char* name;
    AppImageRun run;
    const char* kind;  // nullptr: updated
  };
  const Case cases[] = {
      {"another AppImage's APPIMAGE and APPDIR", inherited, "auto-locate-failed"},
      {"a link to ours", run_of(link), "other"},
      {"a relative path", run_of("apps/Pelko.AppImage"), "auto-locate-failed"},
      {"APPDIR not a mount", not_a_mount, "auto-locate-failed"},
      {"ours", run_of(installation()), nullptr},
  };
  feed_.publish("1.2.0", new_release);
  const auto release_requests = [&] {
    const auto requests = server_.requests();
    return std::ranges::count_if(requests, [](const auto& r) { return r.path.ends_with(".AppImage"); });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = shown(apply_launcher_update(with_run(c.run)));
    if (c.kind != nullptr) {
      EXPECT_EQ(answer, not_installed_text(c.kind));
      expect_untouched();
      EXPECT_EQ(read_whole_file(other_app), other_content);
      EXPECT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(release_requests(), 0);
      for (const auto& folder : {installation().parent_path(), link.parent_path()}) {
        EXPECT_FALSE(fs::exists(folder / std::string(installer::download_name)));
      }
      continue;
    }
    EXPECT_EQ(answer, "ok: null");
    EXPECT_EQ(exits_, std::vector<int>{0});
    EXPECT_EQ(read_whole_file(installation()), new_release);
    EXPECT_TRUE(contains(wait_for_marker(), "started\n"));
    EXPECT_EQ(read_whole_file(other_app), other_content);
  }
}

// The old launcher ends with status 0 once the new one is started, through the real exit path.
TEST_F(LauncherUpdateTest, TheOldLauncherEndsWithStatusZero) {
  feed_.publish("1.2.0", new_release);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Options o = options();
    o.end_process = nullptr;
    (void)apply_launcher_update(o);
    _exit(7);  // only when the apply came back
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_whole_file(installation()), new_release);
  EXPECT_TRUE(contains(wait_for_marker(), "started\n"));
}

TEST_F(LauncherUpdateTest, NothingToApplyAnswersNull) {
  test::CollectedReports reports;
  for (const char* version : {static_cast<const char*>(nullptr), "1.1.2"}) {
    SCOPED_TRACE(version ? version : "empty");
    if (version) {
      feed_.publish(version, new_release);
    } else {
      feed_.publish_empty();
    }
    EXPECT_EQ(shown(apply_launcher_update(options())), "ok: null");
    EXPECT_FALSE(APPLYING.load());
  }
  expect_untouched();
  EXPECT_TRUE(reports.sent().empty());
}

TEST_F(LauncherUpdateTest, AnUnverifiedReleaseLeavesTheInstallationUntouched) {
  test::CollectedReports reports;
  const std::string release_path = "/launcher/" + LauncherFeed::release_name("1.2.0");
  std::string other_bytes = new_release;
  other_bytes[other_bytes.size() - 2] = 'X';
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* after_prefix;
  };
  const Case cases[] = {
      {"signature", [&] { feed_.publish("1.2.0", new_release, "other.pem"); },
       "launcher update feed rejected: signature does not verify"},
      {"size", [&] { server_.script({{release_path, {{"body", new_release + "#"}}}}); },
       "launcher update download: size mismatch for Pelko-Linux-x86_64-1.2.0.AppImage"},
      {"digest", [&] { server_.script({{release_path, {{"body", other_bytes}}}}); },
       "launcher update download: SHA-256 mismatch for Pelko-Linux-x86_64-1.2.0.AppImage"},
  };
  feed_.make_key("other.pem");
  std::vector<std::string> texts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.script(nlohmann::json::object());
    feed_.publish("1.2.0", new_release);
    c.prepare();
    const auto answer = apply_launcher_update(options());
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("launcher self-update apply failed: " + std::string(c.after_prefix)))
        << answer.error();
    EXPECT_FALSE(APPLYING.load());
    expect_untouched();
    texts.push_back(answer.error());
  }
  const auto sent = reports.sent();
  ASSERT_EQ(sent.size(), texts.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], (Sent{texts[i], "launcher-selfupdate-apply-failed"}));
}

TEST_F(LauncherUpdateTest, OneApplyAtATime) {
  test::CollectedReports reports;
  feed_.publish_empty();
  // The first apply waits inside its blocking task until the test lets it go on.
  std::promise<void> entered;
  std::promise<void> go_on;
  Options first = options();
  first.create_manager = [&, inner = first.create_manager](installer::Config c, base::Environment e) {
    entered.set_value();
    go_on.get_future().wait();
    return inner(std::move(c), std::move(e));
  };
  auto running = std::async(std::launch::async, [&] { return apply_launcher_update(first); });
  entered.get_future().wait();

  EXPECT_TRUE(APPLYING.load());
  EXPECT_EQ(shown(apply_launcher_update(options())), std::string(already_applying_text));
  EXPECT_TRUE(APPLYING.load());
  // Checks are not held back by an apply.
  EXPECT_EQ(shown(check_launcher_update(options())), "ok: false");

  go_on.set_value();
  EXPECT_EQ(shown(running.get()), "ok: null");
  EXPECT_FALSE(APPLYING.load());
  EXPECT_EQ(shown(apply_launcher_update(options())), "ok: null");
  expect_untouched();
  EXPECT_TRUE(reports.sent().empty());
}

}  // namespace
}  // namespace pelko::launcher_update
