// The real launcher with its real page, used as a person uses it: the page runs its start-up on its own,
// the test watches the window's pixels and clicks the page's controls with the mouse, and the content
// servers, the files in the data folder and a fake game tell what happened behind the page.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "launcher_fixture.hpp"
#include "launcher_page.hpp"
#include "support/content_server.hpp"
#include "support/release.hpp"

namespace pelko::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ContentServer;
using testing::Release;
using testing::ReleaseObject;

constexpr auto window_limit = 45s;
constexpr auto download_limit = 90s;
constexpr auto exit_limit = 30s;

constexpr std::string_view game_path = "Pelko/Binaries/Linux/PelkoClient-Linux-Shipping";
constexpr std::string_view pak_path = "Pelko/Content/Paks/pelko.pak";

// The fake game: records its argument count, environment and working folder in `record`, the argument
// count last, since the test waits for that file.
std::string game_script(const fs::path& record) {
  return "#!/bin/sh\n"
         "record='" + record.string() + "'\n"
         "cat /proc/$$/environ > \"$record/environ\"\n"
         "pwd -P > \"$record/cwd\"\n"
         "printf '%s' \"$#\" > \"$record/argc.tmp\"\n"
         "mv \"$record/argc.tmp\" \"$record/argc\"\n";
}

// A release with the fake game and one large object that the server sends slowly.
Release game_release(const fs::path& record, std::uint64_t pak_size) {
  Release r;
  r.base = {ReleaseObject{std::string(game_path), game_script(record), 0},
            ReleaseObject{std::string(pak_path), testing::pattern_bytes(4096, 11), pak_size - 4096}};
  r.patch = {ReleaseObject{"Pelko/Content/patch.txt", "patched", 0}};
  return r;
}

// About 400 KB a second: a few MB keep a download running for several seconds.
json drip() { return {{"drip_bytes", 8192}, {"drip_interval", 0.02}}; }

std::map<std::string, std::string> environment_block(const std::string& bytes) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
    const std::string entry = bytes.substr(start, end - start);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) out[entry.substr(0, eq)] = entry.substr(eq + 1);
    start = end + 1;
  }
  return out;
}

class EndToEnd : public LauncherTest {
 protected:
  XWindow window_of(LauncherProcess& launcher) {
    const auto window = desktop.wait_for_window(launcher.pid(), window_limit);
    EXPECT_TRUE(window.has_value()) << "no window; standard error:\n" << launcher.standard_error();
    return window.value_or(0);
  }

  // Polls the window's pixels until `seen` holds for them and gives that look; nothing after `limit`, when
  // the last look goes to the artifacts folder for whoever reads the failure.
  std::optional<Pixels> wait_for_look(XWindow window, const std::function<bool(const Pixels&)>& seen,
                                      std::chrono::milliseconds limit) {
    Pixels look;
    if (XDesktop::wait_until(
            [&] {
              look = desktop.grab(window);
              return seen(look);
            },
            limit)) {
      return look;
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    save_png(look, artifact(std::string("e2e-") + test->name() + "-timed-out.png"));
    return std::nullopt;
  }

  static json json_file(const fs::path& path) {
    const json value = json::parse(read_file(path), nullptr, false);
    return value.is_object() ? value : json::object();
  }

  // The page's click, with the pointer taken away afterwards so that no hover colours what is read next.
  void click(XWindow window, page::Point at) {
    desktop.click(window, at.x, at.y);
    desktop.move_pointer(0, 0);
  }

  static int object_requests(const ContentServer& server) {
    const auto requests = server.requests();
    return static_cast<int>(std::ranges::count_if(requests, [](const testing::LoggedRequest& r) {
      return r.path.starts_with("/client/linux/base/") || r.path.starts_with("/client/linux/patch/");
    }));
  }

  // Reports of this run: a test build does not run from an AppImage, so the page's launcher self-update
  // check is refused and reported as such. Nothing else may be reported.
  void expect_no_report_but_not_installed() {
    for (const auto& envelope : collector.wait_for(10, 1s)) {
      const json event = envelope.event();
      EXPECT_EQ(event.value("fingerprint", json::array()), json::array({"launcher-selfupdate-not-installed"}))
          << event.dump();
    }
  }

  std::string artifact(std::string_view name) const { return std::string(PELKO_ARTIFACTS_DIR) + "/" + std::string(name); }

  XDesktop desktop;
  ContentServer production;
};

// Variables the launcher must not hand to the game, each set for the launcher to something harmless.
EnvChanges removed_variables(const fs::path& empty_folder) {
  return {{"LD_LIBRARY_PATH", empty_folder.string()},
          {"GDK_BACKEND", "wayland"},
          {"GIO_EXTRA_MODULES", empty_folder.string()},
          {"GTK_DATA_PREFIX", "/usr"},
          {"GTK_EXE_PREFIX", "/usr"},
          {"GTK_IM_MODULE_FILE", (empty_folder / "immodules.cache").string()},
          {"GTK_PATH", empty_folder.string()},
          {"GTK_THEME", "Adwaita"},
          {"GDK_PIXBUF_MODULE_FILE", PELKO_PIXBUF_LOADERS},
          {"GSETTINGS_SCHEMA_DIR", "/usr/share/glib-2.0/schemas"},
          {"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}};
}

TEST_F(EndToEnd, FirstInstallShowsProgressThenPlayStartsTheGameWithItsEnvironment) {
  const TempDir record, workdir, empty;
  const Release release = game_release(record.path(), 3 * 1024 * 1024);
  release.publish(production);
  production.script({{release.served_path("base", pak_path), drip()}});

  EnvChanges launcher_env = env({{"PELKO_TEST_PRODUCTION_ORIGIN", production.origin()},
                                 // nothing listens there: a check that went to Experimental would fail
                                 {"PELKO_TEST_EXPERIMENTAL_ORIGIN", "http://127.0.0.1:9"},
                                 {"PELKO_ENV", std::nullopt},
                                 {"WEBKIT_DISABLE_COMPOSITING_MODE", "0"},
                                 {"PELKO_E2E_KEPT", "kept as it was = 1"}});
  for (const auto& [name, value] : removed_variables(empty.path())) launcher_env[name] = value;
  LauncherProcess launcher(launcher_env, {}, workdir.path());
  const XWindow window = window_of(launcher);
  ASSERT_NE(window, 0u);

  // The page checks and starts the download by itself; its progress events move the bar.
  const auto downloading = [](const Pixels& p) {
    const auto fill = page::progress_fill(p);
    return page::percent_shown(p) && fill && *fill < page::track_width - 8;
  };
  const auto first = wait_for_look(window, downloading, download_limit);
  ASSERT_TRUE(first) << "no download on the page\n" << launcher.standard_error();
  EXPECT_TRUE(page::play_disabled(*first)) << "Play waits for the download";
  const int first_fill = *page::progress_fill(*first);
  // The bar eases from the check's look to the download's; a later look past a quarter and past the first
  // shows real progress (the easing only shrinks it) and makes the screenshot.
  std::this_thread::sleep_for(1s);
  const auto later = wait_for_look(
      window,
      [&](const Pixels& p) {
        return downloading(p) && *page::progress_fill(p) > std::max(first_fill, page::track_width / 4);
      },
      download_limit);
  ASSERT_TRUE(later) << "the bar did not grow from " << first_fill << " pixels while the download ran";
  EXPECT_TRUE(save_png(*later, artifact("e2e-download-in-progress.png")));

  // The download completes and Play turns blue.
  ASSERT_TRUE(wait_for_look(window, page::play_enabled, download_limit)) << "Play never enabled";
  const json record_file = json_file(install_root() / "version.json");
  EXPECT_EQ(record_file.value("version", ""), "1.0.1");
  for (const auto* set : {&release.base, &release.patch}) {
    for (const ReleaseObject& object : *set) {
      EXPECT_EQ(testing::file_sha256(install_root() / object.path), object.sha256()) << object.path;
    }
  }

  click(window, page::play);
  EXPECT_EQ(launcher.wait_for_exit(exit_limit), 0) << launcher.standard_error();
  ASSERT_TRUE(XDesktop::wait_until([&] { return fs::exists(record.path() / "argc"); }, exit_limit)) << "no game ran";

  EXPECT_EQ(read_file(record.path() / "argc"), "0") << "the game gets no arguments";
  EXPECT_EQ(read_file(record.path() / "cwd"), fs::canonical(workdir.path()).string() + "\n");
  auto game_env = environment_block(read_file(record.path() / "environ"));
  for (const auto& [name, value] : removed_variables(empty.path())) {
    EXPECT_FALSE(game_env.contains(name)) << name << " reached the game";
  }
  EXPECT_FALSE(game_env.contains("PELKO_ENV")) << "the production game gets no PELKO_ENV";
  EXPECT_EQ(game_env["WEBKIT_DISABLE_COMPOSITING_MODE"], "1") << "the launcher's own value";
  for (const auto& [name, value] : launcher_env) {
    if (!value || removed_variables(empty.path()).contains(name) || name == "WEBKIT_DISABLE_COMPOSITING_MODE") continue;
    EXPECT_EQ(game_env[name], *value) << name << " is kept";
  }
  expect_no_report_but_not_installed();
}

TEST_F(EndToEnd, SecondStartBringsTheMinimisedWindowBack) {
  const TempDir record;
  game_release(record.path(), 64 * 1024).publish(production);
  LauncherProcess first(env({{"PELKO_TEST_PRODUCTION_ORIGIN", production.origin()},
                             {"PELKO_TEST_EXPERIMENTAL_ORIGIN", "http://127.0.0.1:9"}}));
  const XWindow window = window_of(first);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for_look(window, page::play_enabled, download_limit)) << "the first start never settled";

  click(window, page::minimise);
  ASSERT_TRUE(XDesktop::wait_until([&] { return desktop.facts(window).iconic; }, 10s)) << "the page's minimise";

  LauncherProcess second(env({{"PELKO_TEST_PRODUCTION_ORIGIN", production.origin()},
                              {"PELKO_TEST_EXPERIMENTAL_ORIGIN", "http://127.0.0.1:9"}}));
  const auto second_status = second.wait_for_exit(exit_limit);
  EXPECT_EQ(second_status, 0) << second.standard_error() << (second_status ? "" : "\nthreads:\n" + second.where());
  EXPECT_TRUE(XDesktop::wait_until([&] { return desktop.in_front(window); }, 10s))
      << "the first window is shown and active again";
  EXPECT_TRUE(first.running());

  click(window, page::close);
  EXPECT_EQ(first.wait_for_exit(exit_limit), 0) << "the page's close\n" << first.standard_error();
  expect_no_report_but_not_installed();
}

TEST_F(EndToEnd, ExperimentalSwitchDuringADownloadStopsItAndInstallsExperimental) {
  const TempDir record;
  const Release release = game_release(record.path(), 16 * 1024 * 1024);
  release.publish(production);
  production.script({{release.served_path("base", pak_path), drip()}});
  ContentServer experimental;
  Release experimental_release = game_release(record.path(), 64 * 1024);
  experimental_release.version = "1.0.2";
  experimental_release.publish(experimental);

  LauncherProcess launcher(env({{"PELKO_TEST_PRODUCTION_ORIGIN", production.origin()},
                                {"PELKO_TEST_EXPERIMENTAL_ORIGIN", experimental.origin()}}));
  const XWindow window = window_of(launcher);
  ASSERT_NE(window, 0u);
  const fs::path partial = install_root() / (std::string(pak_path) + ".pelko_dl");
  ASSERT_TRUE(wait_for_look(
      window,
      [&](const Pixels& p) { return page::percent_shown(p) && fs::exists(partial) && fs::file_size(partial) > 0; },
      download_limit))
      << "the production download never showed progress\n" << launcher.standard_error();

  click(window, page::gear);
  ASSERT_TRUE(wait_for_look(window, page::settings_shown, 10s)) << "the gear opens the settings";
  ASSERT_FALSE(page::switch_on(desktop.grab(window)));
  click(window, page::switch_row);

  ASSERT_TRUE(XDesktop::wait_until(
      [&] {
        return json_file(install_root() / "launcher-settings.json").value("experimental", false);
      },
      30s))
      << "the setting was never saved";
  EXPECT_TRUE(wait_for_look(window, page::switch_on, 10s)) << "the switch shows on";

  // The production download stopped: its partial file stays for a resume and grows no more, and no object
  // is asked for again.
  const int asked = object_requests(production);
  const auto kept = fs::file_size(partial);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(object_requests(production), asked);
  ASSERT_TRUE(fs::exists(partial));
  EXPECT_EQ(fs::file_size(partial), kept);
  EXPECT_LT(kept, release.object("base", pak_path).size());
  EXPECT_FALSE(fs::exists(install_root() / pak_path));
  EXPECT_FALSE(fs::exists(install_root() / "version.json"));

  // The Experimental install is checked and downloaded.
  const fs::path experimental_record = install_root() / "Experimental" / "version.json";
  ASSERT_TRUE(XDesktop::wait_until([&] { return fs::exists(experimental_record); }, download_limit))
      << launcher.standard_error();
  EXPECT_EQ(json_file(experimental_record).value("version", ""), "1.0.2");
  const auto manifests = experimental.requests();
  EXPECT_TRUE(std::ranges::any_of(manifests, [](const auto& r) { return r.path == "/client/linux/manifest.json"; }));
  EXPECT_EQ(object_requests(production), asked);

  click(window, page::close);
  EXPECT_EQ(launcher.wait_for_exit(exit_limit), 0) << launcher.standard_error();
  expect_no_report_but_not_installed();
}

}  // namespace
}  // namespace pelko::test
