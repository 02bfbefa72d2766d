// The launcher process from start to end: its window, a second start, the environment it sets, and the
// exit statuses of closing, of failures before reporting starts and of a fault in the setup hook.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "launcher_fixture.hpp"

namespace pelko::test {
namespace {

constexpr auto window_limit = 20s;
constexpr auto exit_limit = 10s;

class StartUp : public LauncherTest {
 protected:
  // Starts a launcher and waits for its window to be on screen.
  XWindow start_with_window(LauncherProcess& launcher) {
    const auto window = desktop.wait_for_window(launcher.pid(), window_limit);
    EXPECT_TRUE(window.has_value()) << "no window; standard error:\n"
                                    << launcher.standard_error() << "\nthreads:\n" << launcher.where();
    return window.value_or(0);
  }

  // Closes the window as a person would and expects the launcher to end with status 0.
  void close_and_expect_zero(LauncherProcess& launcher, XWindow window) {
    desktop.close(window);
    EXPECT_EQ(launcher.wait_for_exit(exit_limit), 0) << launcher.standard_error();
  }

  // What was reported besides the page's own self-update check, which finds no AppImage here and says so
  // whenever it gets that far before the window closes (on a slow machine it does).
  std::vector<std::string> unexpected_reports() const {
    std::vector<std::string> out;
    for (const auto& envelope : collector.envelopes()) {
      const auto event = envelope.event();
      const auto fingerprint = event.value("fingerprint", nlohmann::json::array());
      if (fingerprint.size() == 1 && fingerprint[0] == "launcher-selfupdate-not-installed") continue;
      out.push_back(event.value("message", envelope.event_bytes()));
    }
    return out;
  }

  XDesktop desktop;
};

TEST_F(StartUp, WindowIsShownCentredAndFocusedAndClosingItEndsWithZero) {
  LauncherProcess launcher(env());
  const XWindow window = start_with_window(launcher);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(XDesktop::wait_until([&] { return desktop.active_window() == window; }, 5s)) << "focused";

  const WindowFacts facts = desktop.facts(window);
  EXPECT_EQ(facts.title, "Pelko");
  EXPECT_EQ(facts.width, 480);
  EXPECT_EQ(facts.height, 280);
  EXPECT_EQ(facts.x, (desktop.screen_width() - 480) / 2);
  EXPECT_EQ(facts.y, (desktop.screen_height() - 280) / 2);
  EXPECT_FALSE(facts.iconic);
  EXPECT_EQ(desktop.windows_of(launcher.pid()).size(), 1u) << "one window";

  close_and_expect_zero(launcher, window);
  EXPECT_THAT(unexpected_reports(), testing::IsEmpty()) << "a plain run reports nothing else";
}

TEST_F(StartUp, SecondStartHandsOverAndBringsTheMinimisedWindowForward) {
  LauncherProcess first(env());
  const XWindow window = start_with_window(first);
  ASSERT_NE(window, 0u);
  desktop.minimise(window);
  ASSERT_TRUE(XDesktop::wait_until([&] { return desktop.facts(window).iconic && !desktop.facts(window).viewable; }, 5s))
      << "minimised";

  desktop.watch_new_windows();
  // Arguments and a working folder of its own change nothing.
  const TempDir elsewhere;
  LauncherProcess second(env(), {"--anything", "pelko://play"}, elsewhere.path());
  const auto second_status = second.wait_for_exit(exit_limit);
  EXPECT_EQ(second_status, 0) << second.standard_error() << (second_status ? "" : "\nthreads:\n" + second.where());

  EXPECT_TRUE(XDesktop::wait_until([&] { return desktop.in_front(window); }, 5s))
      << "unminimised, shown and focused";
  // The first launcher's web process may open its display connection now; nothing else may appear.
  for (const pid_t owner : desktop.new_window_owners()) {
    EXPECT_TRUE(owner != 0 && owner != second.pid()) << "a window of the second start, or one gone since: " << owner;
  }
  EXPECT_EQ(desktop.windows_of(first.pid()).size(), 1u);
  EXPECT_TRUE(first.running());

  close_and_expect_zero(first, window);
  EXPECT_THAT(unexpected_reports(), testing::IsEmpty()) << "neither start reports anything else";
}

// Arguments and folder names are bytes, not always UTF-8: the second start hands over without a word on
// standard error, and the window still comes forward.
TEST_F(StartUp, SecondStartWithBytesThatAreNotUtf8HandsOverSilently) {
  LauncherProcess first(env());
  const XWindow window = start_with_window(first);
  ASSERT_NE(window, 0u);
  const TempDir elsewhere;
  const auto latin1_folder = elsewhere.path() / "Spiele-\xff\xe4";
  std::filesystem::create_directory(latin1_folder);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::filesystem::path cwd;
  };
  const Case cases[] = {
      {"an argument", {"--x=\xff\xfe", "plain"}, elsewhere.path()},
      {"the working folder", {}, latin1_folder},
      {"both, and a sequence cut short", {"\xe2\x82", "--x=\xff\xfe"}, latin1_folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.minimise(window);
    ASSERT_TRUE(XDesktop::wait_until([&] { return desktop.facts(window).iconic; }, 5s)) << "minimised";
    LauncherProcess second(env(), c.args, c.cwd);
    EXPECT_EQ(second.wait_for_exit(exit_limit), 0) << second.standard_error();
    EXPECT_EQ(second.standard_error(), "");
    EXPECT_TRUE(XDesktop::wait_until([&] { return desktop.in_front(window); }, 5s)) << "brought forward";
  }
  EXPECT_TRUE(first.running());
  close_and_expect_zero(first, window);
}

TEST_F(StartUp, WithoutASessionBusItRunsAsTheOnlyInstance) {
  const TempDir nowhere;
  LauncherProcess launcher(env({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (nowhere.path() / "bus").string()}}));
  const XWindow window = start_with_window(launcher);
  ASSERT_NE(window, 0u);
  close_and_expect_zero(launcher, window);
}

TEST_F(StartUp, InheritedWebViewVariablesAreOverwritten) {
  const std::string expected =
      "WEBKIT_DISABLE_DMABUF_RENDERER=1\nWEBKIT_DISABLE_COMPOSITING_MODE=1\nGDK_BACKEND=x11\n";
  struct Case {
    const char* name;
    std::optional<std::string> gdk_backend, dmabuf, compositing;
  };
  const Case cases[] = {
      {"wayland and both switched on", "wayland", "0", "0"},
      {"none inherited", std::nullopt, std::nullopt, std::nullopt},
      {"empty values", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto probe = data.path() / "env-probe.txt";
    std::filesystem::remove(probe);
    LauncherProcess launcher(env({{"GDK_BACKEND", c.gdk_backend},
                                  {"WEBKIT_DISABLE_DMABUF_RENDERER", c.dmabuf},
                                  {"WEBKIT_DISABLE_COMPOSITING_MODE", c.compositing},
                                  {"PELKO_TEST_ENV_PROBE", probe.string()}}));
    const XWindow window = start_with_window(launcher);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(read_file(probe), expected);
    close_and_expect_zero(launcher, window);
  }
}

// The launcher has no options of its own and hands none to GTK; a web view without a settings object keeps
// its own policy. Either way the window shows and nothing is reported.
TEST_F(StartUp, StartsWithGtkLikeArgumentsAndWithoutWebViewSettings) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    EnvChanges env;
  };
  const Case cases[] = {
      {"GTK's own options as arguments", {"--display=:77", "--gtk-module=x"}, {}},
      {"a web view without settings", {}, {{"PELKO_TEST_FAULT", "no-webview-settings"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherProcess launcher(env(c.env), c.args);
    const XWindow window = start_with_window(launcher);
    ASSERT_NE(window, 0u);
    close_and_expect_zero(launcher, window);
  }
  EXPECT_TRUE(collector.wait_for(1, 500ms).empty()) << "nothing reported";
}

// Before the setup hook starts reporting, a failure ends the process with 101 and one line, unreported.
TEST_F(StartUp, FailuresBeforeReportingStartsEndWith101AndOneLine) {
  struct Case {
    const char* name;
    EnvChanges env;
    const char* line;
  };
  const Case cases[] = {
      {"no display", {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}, "failed to run"},
      {"context build fails", {{"PELKO_TEST_FAULT", "context"}}, "application context failed during creation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherProcess launcher(env(c.env));
    EXPECT_EQ(launcher.wait_for_exit(window_limit), 101);
    const auto lines = launcher.error_lines();
    ASSERT_EQ(lines.size(), 1u) << launcher.standard_error();
    EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
    EXPECT_TRUE(collector.wait_for(1, 500ms).empty()) << "nothing reported";
  }
}

// Faults after reporting started: the fault path reports and flushes before the exit.
using SetupFault = StartUp;

TEST_F(SetupFault, IsReportedWithIdentityAndTagBeforeTheProcessEnds) {
  struct Case {
    const char* name;
    std::string settings;  // launcher-settings.json to place first, if any
    std::string given_id;  // install-id.json to place first, if any
    const char* tag;
  };
  const Case cases[] = {
      {"fresh data folder: a new identity", "", "", "false"},
      {"Experimental on, identity kept", R"({"experimental":true})", "7c9e6679-7425-40de-944b-e07fc1f90ae7", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(install_root());
    std::filesystem::create_directories(install_root());
    if (!c.settings.empty()) std::ofstream(install_root() / "launcher-settings.json") << c.settings;
    if (!c.given_id.empty()) std::ofstream(install_root() / "install-id.json") << R"({"id":")" << c.given_id << "\"}";
    const auto before = collector.envelopes().size();

    LauncherProcess launcher(env({{"PELKO_TEST_FAULT", "setup-window"}}));
    EXPECT_EQ(launcher.wait_for_exit(window_limit), 101) << launcher.standard_error();
    const auto got = collector.envelopes();  // no waiting: it was flushed before the exit
    ASSERT_EQ(got.size(), before + 1);
    const auto event = got.back().event();

    const auto stored = nlohmann::json::parse(read_file(install_root() / "install-id.json"), nullptr, false);
    ASSERT_TRUE(stored.is_object() && stored.contains("id")) << read_file(install_root() / "install-id.json");
    if (!c.given_id.empty()) {
      EXPECT_EQ(stored["id"], c.given_id);
    }
    EXPECT_EQ(event["user"], (nlohmann::json{{"id", stored["id"]}}));
    EXPECT_EQ(event["tags"], (nlohmann::json{{"experimental", c.tag}}));
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["message"], "main webview window must exist");
    EXPECT_EQ(event["exception"]["values"][0]["mechanism"]["handled"], false);
    EXPECT_EQ(event["release"], "pelko-launcher@1.1.2");
    EXPECT_EQ(event["environment"], "Production");
    EXPECT_NE(launcher.standard_error().find("main webview window must exist"), std::string::npos)
        << launcher.standard_error();
  }
}

// A collector that never answers: the flush gives up after its 2 seconds and the process still ends.
TEST_F(SetupFault, FlushWaitsForTheReportAtMostTwoSeconds) {
  collector.never_answer();
  LauncherProcess launcher(env({{"PELKO_TEST_FAULT", "setup-window"}}));
  ASSERT_EQ(collector.wait_for(1, window_limit).size(), 1u) << launcher.standard_error();
  const auto arrived = std::chrono::steady_clock::now();
  EXPECT_EQ(launcher.wait_for_exit(exit_limit), 101) << launcher.standard_error();
  const auto waited = std::chrono::steady_clock::now() - arrived;
  EXPECT_GE(waited, 1500ms) << "the flush waited for the unanswered report";
  EXPECT_LE(waited, 5s) << "and gave up after its limit";
}

}  // namespace
}  // namespace pelko::test
