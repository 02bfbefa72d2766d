// The download run against a real content server: one table of faults, each with the server's script, the
// disk before, and what must follow (outcome, the requests in the server's log, the partial file, the
// objects in place, version.json, the progress events). Cancellation mid-request and mid-pause follows.
#include "updater/download.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/content_server.hpp"
#include "support/planted.hpp"
#include "support/release.hpp"
#include "support/unresolvable_host.hpp"
#include "updater/install_tree.hpp"
#include "updater/version_record.hpp"

namespace pelko::updater {
namespace {

using namespace std::chrono_literals;
using manifest::LocalVersion;
using pelko::testing::ContentServer;
using pelko::testing::pattern_bytes;
using pelko::testing::Release;
using pelko::testing::ReleaseObject;
using pelko::testing::TempDir;
namespace fs = std::filesystem;
constexpr std::uint64_t MiB = 1048576;

// The release published on a shared server (its folder, script and log emptied first), and an install
// folder that does not exist yet.
struct Env {
  Env(const ContentServer& s, Release r) : server(s), release(std::move(r)) {
    fs::remove_all(server.root());
    fs::create_directories(server.root());
    release.publish(server);
    script(nlohmann::json::object());
  }

  // A fresh generation each time, so that every sequence starts again even when the rules repeat.
  void script(nlohmann::json rules) const {
    static int generation = 0;
    rules["#generation"] = ++generation;
    server.script(rules);
  }
  fs::path install() const { return tmp.path() / "install"; }
  fs::path outside() const { return tmp.path() / "outside"; }
  fs::path dest(std::string_view path) const { return install() / std::string(path); }
  fs::path partial(std::string_view path) const { return tmp_path(dest(path)); }
  std::string url(std::string_view set, std::string_view path) const {
    return server.url(release.served_path(set, path));
  }
  // Serves other bytes at an object's address than the manifest describes.
  void serve(std::string_view set, std::string_view path, std::string_view bytes) const {
    server.put(release.served_path(set, path), bytes);
  }
  void edit_manifest(const std::function<void(nlohmann::json&)>& edit) const {
    nlohmann::json m = release.manifest();
    edit(m);
    server.put("/client/linux/manifest.json", m.dump());
  }
  void record(const LocalVersion& v) const { pelko::testing::write_file(install() / "version.json",
                                                                         serialize_local_version(v)); }
  void place(std::string_view set, std::string_view path) const {
    pelko::testing::write_object(dest(path), release.object(set, path));
  }

  const ContentServer& server;
  TempDir tmp;
  Release release;
};

enum class Partial { absent, kept, any };

struct Events {
  bool none = false;
  bool only_verifying = false;
  std::optional<std::pair<Phase, std::uint64_t>> first{};  // phase and bytes_done of the first event
  int verifying = -1;                                    // count of verifying events, -1: any
};

// One call of updater::download and what must hold afterwards.
struct Step {
  std::function<void(Env&)> before = [](Env&) {};
  std::chrono::milliseconds pause = 20ms;
  std::optional<std::uint64_t> free_space{};  // the free-space query's answer; the real one when empty
  bool cancel_first = false;
  bool cached_manifest = false;  // hand the run the manifest instead of letting it fetch one

  std::string outcome = "ok";  // "ok", "cancelled", or the error's full text ({install} and {origin} expanded)
  bool exact = true;           // false: the text only has to contain `outcome`
  std::vector<std::string> requests{};  // object requests as "<set>/<release>/<path> <Range>", in order
  std::optional<std::pair<double, double>> gaps{};  // seconds between consecutive object requests, min and max
  Partial partial = Partial::absent;               // the subject's partial file
  std::optional<std::uint64_t> partial_len{};
  std::vector<std::string> placed{};  // "<set>:<path>" objects whose destination must hold exactly them
  std::optional<LocalVersion> record{};  // version.json afterwards; empty: absent
  Events events{};
  std::function<void(const Env&)> also = [](const Env&) {};
};

struct Row {
  std::string name;
  Release release;
  std::string subject;  // the object whose partial file the runs follow
  std::vector<Step> runs;
};

// ---- objects and releases ----

const ReleaseObject pak0{"Pelko/Content/Paks/pakchunk0.pak", pattern_bytes(150000, 11)};
const ReleaseObject client{"Pelko/Binaries/Linux/PelkoClient-Linux-Shipping", pattern_bytes(70000, 12)};
const ReleaseObject readme{"Engine/readme.txt", pattern_bytes(3000, 13)};
const ReleaseObject client_v2{client.path, pattern_bytes(80000, 22)};
const ReleaseObject pak1{"Pelko/Content/Paks/pakchunk1.pak", pattern_bytes(40000, 23)};
const ReleaseObject big{"Pelko/Content/Paks/big.pak", "the end", 100 * MiB - 7};
const ReleaseObject empty{"Pelko/empty.txt", ""};
const std::string exe = client.path;

Release base_only() { return Release{"1.0.1", "1.0.0", "none", {pak0, client, readme}, {client_v2}}; }
Release patched() { return Release{"1.0.1", "1.0.0", "1.0.0", {pak0, client, readme}, {client_v2, pak1}}; }
// One base object and no patch: the run installs the base release.
Release single(const ReleaseObject& o) { return Release{"1.0.1", "1.0.0", "1.0.0", {o}, {}}; }
const LocalVersion v100{"1.0.0", "1.0.0"};
const LocalVersion v101{"1.0.1", "1.0.0"};

std::string range(std::uint64_t from, std::uint64_t to) {
  return "bytes=" + std::to_string(from) + "-" + std::to_string(to);
}
std::string req(std::string_view served, std::string_view rng) { return std::string(served) + " " + std::string(rng); }
std::string base_req(const ReleaseObject& o, std::uint64_t from = 0) {
  return req("base/1.0.0/" + o.path, range(from, o.size() - 1));
}
std::string patch_req(const ReleaseObject& o) { return req("patch/1.0.1/" + o.path, range(0, o.size() - 1)); }
std::vector<std::string> times(int n, const std::string& r) { return std::vector<std::string>(static_cast<std::size_t>(n), r); }
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
nlohmann::json seq(std::vector<nlohmann::json> steps) { return {{"sequence", std::move(steps)}}; }
std::function<void(Env&)> script(std::string_view set, std::string_view path, nlohmann::json rule) {
  return [=](Env& e) { e.script({{e.release.served_path(set, path), rule}}); };
}
nlohmann::json repeat(int n, const nlohmann::json& rule) { return std::vector<nlohmann::json>(static_cast<std::size_t>(n), rule); }
nlohmann::json join(std::initializer_list<nlohmann::json> parts) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<Row> plan_rows() {
  return {
      {"fresh base install", base_only(), pak0.path,
       {{.requests = {base_req(pak0), base_req(client), base_req(readme)},
         .placed = {"base:" + pak0.path, "base:" + exe, "base:" + readme.path},
         .record = v100,
         .events = {.first = std::pair{Phase::downloading, std::uint64_t{0}}}}}},
      {"base with patch: base minus the patched paths, then the patch", patched(), pak0.path,
       {{.requests = {base_req(pak0), base_req(readme), patch_req(client_v2), patch_req(pak1)},
         .placed = {"base:" + pak0.path, "base:" + readme.path, "patch:" + exe, "patch:" + pak1.path},
         .record = v101}}},
      {"patch only over an installed base", patched(), exe,
       {{.before = [](Env& e) {
           e.record(v100);
           for (const auto& o : e.release.base) e.place("base", o.path);
         },
         .requests = {patch_req(client_v2), patch_req(pak1)},
         .placed = {"base:" + pak0.path, "base:" + readme.path, "patch:" + exe, "patch:" + pak1.path},
         .record = v101}}},
      {"up-to-date re-run: only verifying, no object request", patched(), exe,
       {{.before = [](Env& e) {
           e.record(v101);
           e.place("base", pak0.path);
           e.place("base", readme.path);
           e.place("patch", exe);
           e.place("patch", pak1.path);
         },
         .requests = {},
         .placed = {"patch:" + exe, "patch:" + pak1.path},
         .record = v101,
         .events = {.only_verifying = true, .first = std::pair{Phase::verifying, client_v2.size()}},
         // A complete destination is left as it is, permissions included.
         .also = [](const Env& e) { EXPECT_EQ(fs::status(e.dest(exe)).permissions() & fs::perms::owner_exec,
                                              fs::perms::none); }}}},
      {"empty plan: written even when cancelled, no event", Release{"1.0.1", "1.0.0", "none", {pak0}, {}}, pak0.path,
       {{.before = [](Env& e) { e.record({"0.9.0", "none"}); },
         .cancel_first = true,
         .cached_manifest = true,
         .record = v101,
         .events = {.none = true}}}},
      {"cancel before the first object: after the checks, nothing fetched", single(client), exe,
       {{.cancel_first = true,
         .cached_manifest = true,
         .outcome = "cancelled",
         .events = {.none = true},
         .also = [](const Env& e) { EXPECT_TRUE(fs::is_directory(e.install())); }}}},
  };
}

std::vector<Row> resume_rows() {
  const std::string wrong = pattern_bytes(client.size(), 99);
  return {
      {"resume of a 10 MiB partial file of a 100 MiB object", single(big), big.path,
       {{.before = [](Env& e) { pelko::testing::write_object_prefix(e.partial(big.path), big, 10 * MiB); },
         .requests = {req("base/1.0.0/" + big.path, "bytes=10485760-44040191"),
                      req("base/1.0.0/" + big.path, "bytes=44040192-77594623"),
                      req("base/1.0.0/" + big.path, "bytes=77594624-104857599")},
         .placed = {"base:" + big.path},
         .record = v100,
         .events = {.first = std::pair{Phase::verifying, 10 * MiB}, .verifying = 1}}}},
      {"200 answered to a Range: the garbage partial file is replaced by the whole body", single(client), exe,
       {{.before = [](Env& e) {
           pelko::testing::write_file(e.partial(exe), std::string(1000, 'x'));
           script("base", exe, {{"ignore_range", true}})(e);
         },
         .requests = {base_req(client, 1000)},
         .placed = {"base:" + exe},
         .record = v100,
         .events = {.first = std::pair{Phase::verifying, std::uint64_t{1000}}}}}},
      {"206 shorter than its window: the next request starts at the new offset", single(client), exe,
       {{.before = script("base", exe, seq({{{"max_bytes", 30000}}, nlohmann::json::object()})),
         .requests = {base_req(client), base_req(client, 30000)},
         .placed = {"base:" + exe},
         .record = v100}}},
      {"200 with a short body at offset 0: mismatch, then a new attempt after the real pause", single(client), exe,
       {{.before = script("base", exe, seq({{{"ignore_range", true}, {"body", "short"}}, nlohmann::json::object()})),
         .pause = 2000ms,
         .requests = {base_req(client), base_req(client)},
         .gaps = std::pair{1.9, 10.0},
         .placed = {"base:" + exe},
         .record = v100}}},
      {"cut mid-body: re-requested at once from the new offset, without a pause", single(client), exe,
       {{.before = script("base", exe, seq({{{"cut_after", 30000}}, nlohmann::json::object()})),
         .pause = 2000ms,
         .requests = {base_req(client), base_req(client, 30000)},
         .gaps = std::pair{0.0, 1.0},
         .placed = {"base:" + exe},
         .record = v100}}},
      {"503 twice, then success: each re-request after the real 2-second pause", single(client), exe,
       {{.before = script("base", exe, seq({{{"status", 503}}, {{"status", 503}}, nlohmann::json::object()})),
         .pause = 2000ms,
         .requests = times(3, base_req(client)),
         .gaps = std::pair{1.9, 10.0},
         .placed = {"base:" + exe},
         .record = v100}}},
      {"an attempt that grows the partial file clears the stall count", single(client), exe,
       {{.before = script("base", exe,
                          seq(join({repeat(32, {{"status", 503}}), {{{"cut_after", 10000}}}, repeat(40, {{"status", 503}}),
                                    {nlohmann::json::object()}}))),
         .requests = concat({times(33, base_req(client)), times(41, base_req(client, 10000))}),
         .placed = {"base:" + exe},
         .record = v100}}},
      {"three digest mismatches: the text names the manifest path", single(client), exe,
       {{.before = [wrong](Env& e) { e.serve("base", exe, wrong); },
         .outcome = "SHA256 mismatch for " + exe + ": expected " + client.sha256() + " got " +
                    pelko::testing::sha256_of(wrong),
         .requests = times(3, base_req(client))}}},
      {"0-byte object: no request", single(empty), empty.path,
       {{.requests = {}, .placed = {"base:" + empty.path}, .record = v100}}},
      {"0-byte object with another digest: the 3rd attempt ends the download", single(empty), empty.path,
       {{.before = [](Env& e) { e.edit_manifest([](nlohmann::json& m) {
           m["base"]["files"][0]["sha256"] = pelko::testing::sha256_of("x"); }); },
         .outcome = "SHA256 mismatch for Pelko/empty.txt: expected " + pelko::testing::sha256_of("x") + " got " +
                    pelko::testing::sha256_of(""),
         .requests = {}}}},
  };
}

std::vector<Row> failure_rows() {
  const std::string dest_text = "download stream for {install}/" + exe;
  return {
      {"206 with an empty body: 8 requests per attempt, 5 attempts, partial file kept", single(client), exe,
       {{.before = script("base", exe, {{"empty_206", true}}),
         .outcome = dest_text + ": connection closed before range completed",
         .requests = times(40, base_req(client)),
         .partial = Partial::kept,
         .partial_len = 0}}},
      {"reset before the response head, every time: the send failure under the GET context", single(client), exe,
       {{.before = script("base", exe, {{"reset_after", -1}, {"reset_delay", 0.01}}),
         .outcome = "GET {origin}/client/linux/base/1.0.0/" + exe + ": ",
         .exact = false,
         .requests = times(40, base_req(client)),
         .partial = Partial::kept,
         .partial_len = 0}}},
      {"redirect to an unresolvable host named with a code: the text names the object's address only", single(client),
       exe,
       {{.before = script("base", exe, {{"redirect", "http://" + pelko::testing::unresolvable_host("LAUNCHER_NOT_INSTALLED")}}),
         .outcome = "GET {origin}/client/linux/base/1.0.0/" + exe +
                    ": [net: connect]: error sending request for url ({origin}/client/linux/base/1.0.0/" + exe +
                    "): dns error: failed to lookup address information: Couldn't resolve host name",
         .requests = times(40, base_req(client)),
         .partial = Partial::kept,
         .partial_len = 0}}},
      {"reset after the head, every time: the chunk failure names the destination", single(client), exe,
       {{.before = script("base", exe, {{"reset_after", 0}, {"reset_delay", 0.01}}),
         .outcome = dest_text + ": [net: connection-reset]",
         .exact = false,
         .requests = times(40, base_req(client)),
         .partial = Partial::kept,
         .partial_len = 0}}},
      {"a body longer than the object: no retry, partial file removed", single(client), exe,
       {{.before = [](Env& e) {
           e.serve("base", exe, client.tail + "0123456789");
           script("base", exe, {{"ignore_range", true}})(e);
         },
         .outcome = dest_text + ": response exceeded manifest size of 70000 bytes",
         .requests = {base_req(client)}}}},
      {"404: one request, partial file removed", single(client), exe,
       {{.before = [](Env& e) {
           pelko::testing::write_object_prefix(e.partial(exe), client, 5000);
           script("base", exe, {{"status", 404}})(e);
         },
         .outcome = "HTTP error for {origin}/client/linux/base/1.0.0/" + exe +
                    ": HTTP status client error (404 Not Found) for url ({origin}/client/linux/base/1.0.0/" + exe + ")",
         .requests = {base_req(client, 5000)},
         .events = {.first = std::pair{Phase::verifying, std::uint64_t{5000}}}}}},
      {"rename fails: the complete partial file stays, the next run finalises it without a request", single(client),
       exe,
       {{.before = [](Env& e) { pelko::testing::write_file(e.dest(exe) / "occupied", "x"); },
         .outcome = "rename download to {install}/" + exe + ": ",
         .exact = false,
         .requests = {base_req(client)},
         .partial = Partial::kept,
         .partial_len = client.size()},
        {.before = [](Env& e) { fs::remove_all(e.dest(exe)); },
         .requests = {},
         .placed = {"base:" + exe},
         .record = v100,
         .events = {.only_verifying = true, .first = std::pair{Phase::verifying, client.size()}}}}},
      {"a folder where the partial file goes: its creation fails, no request, no retry", single(client), exe,
       {{.before = [](Env& e) { pelko::testing::write_file(e.partial(exe) / "occupied", "x"); },
         .outcome = "create file {install}/" + exe + ": ",
         .exact = false,
         .requests = {},
         .partial = Partial::any}}},
      {"a link inside the tree", single(client), exe,
       {{.before = [](Env& e) {
           fs::create_directories(e.outside());
           fs::create_directories(e.install());
           fs::create_directory_symlink(e.outside(), e.install() / "Pelko");
         },
         .outcome = "UNSAFE_INSTALL_LINK: install tree contains a filesystem link",
         .also = [](const Env& e) { EXPECT_TRUE(fs::is_empty(e.outside())); }}}},
      {"a link at the partial file", single(client), exe,
       {{.before = [](Env& e) {
           fs::create_directories(e.outside());
           fs::create_directories(e.dest(exe).parent_path());
           fs::create_symlink(e.outside() / "target", e.partial(exe));
         },
         .outcome = "UNSAFE_INSTALL_LINK: install tree contains a filesystem link",
         .partial = Partial::any,
         .also = [](const Env& e) { EXPECT_TRUE(fs::is_empty(e.outside())); }}}},
      {"too little free space: 5.4 GB needed, 1.1 GB free", single(client), exe,
       {{.before = [](Env& e) { e.edit_manifest([](nlohmann::json& m) {
           m["base"]["files"][0]["size_bytes"] = 5368709120ULL; }); },
         .free_space = 1073741824,
         .outcome = "not enough space: need 5.4 GB, only 1.1 GB free",
         .also = [](const Env& e) { EXPECT_FALSE(fs::exists(e.install())); }}}},
      {"free space exactly the bytes still missing passes (partial file counted)", single(client), exe,
       {{.before = [](Env& e) { pelko::testing::write_object_prefix(e.partial(exe), client, 5000); },
         .free_space = 65000,
         .requests = {base_req(client, 5000)},
         .placed = {"base:" + exe},
         .record = v100}}},
      {"one byte less fails", single(client), exe,
       {{.before = [](Env& e) { pelko::testing::write_object_prefix(e.partial(exe), client, 5000); },
         .free_space = 64999,
         .outcome = "not enough space: need 65 KB, only 64 KB free",
         .partial = Partial::kept,
         .partial_len = 5000}}},
  };
}

// ---- running a row ----

struct Seen {
  Result<void> result;
  std::vector<DownloadProgress> events;
};

DownloadProgress parse_event(const std::string& payload) {
  const auto j = nlohmann::ordered_json::parse(payload);
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"phase", "percent", "file", "bytes_done", "bytes_total"})) << payload;
  const std::string phase = j.at("phase");
  EXPECT_TRUE(phase == "verifying" || phase == "downloading") << payload;
  return {phase == "verifying" ? Phase::verifying : Phase::downloading, j.at("percent").get<std::uint8_t>(),
          j.at("file").get<std::string>(), j.at("bytes_done").get<std::uint64_t>(),
          j.at("bytes_total").get<std::uint64_t>()};
}

EngineConfig test_config(const Env& env, std::chrono::milliseconds pause) {
  EngineConfig config;
  config.production_origin = env.server.origin();
  config.allow_insecure_http = true;
  config.manifest_base_pause = 10ms;
  config.download_retry_pause = pause;
  return config;
}

Seen run_download(const Env& env, const Step& run, const runtime::CancellationToken& token) {
  EngineConfig config = test_config(env, run.pause);
  if (run.free_space) {
    config.available_space = [&env, space = *run.free_space](const fs::path& p) {
      EXPECT_EQ(p, env.install());
      return std::optional(space);
    };
  }
  std::optional<manifest::Manifest> cached;
  if (run.cached_manifest) cached = *manifest::read_manifest(env.release.manifest().dump());
  Seen seen{{}, {}};
  const EmitEvent emit = [&](std::string_view name, std::string payload) {
    EXPECT_EQ(name, "download:progress");
    seen.events.push_back(parse_event(payload));
  };
  seen.result = download(emit, env.install(), false, std::move(cached), token, config);
  return seen;
}

std::string expand(std::string text, const Env& env) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{install}", env.install().string()},
                                   {"{origin}", env.server.origin()}}) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  }
  return text;
}

void check_outcome(const Env& env, const Step& run, const Result<void>& result) {
  if (run.outcome == "ok") {
    EXPECT_TRUE(result.has_value()) << result.error().full_text();
    return;
  }
  ASSERT_FALSE(result.has_value());
  if (run.outcome == "cancelled") {
    EXPECT_TRUE(result.error().is_cancelled()) << result.error().full_text();
    return;
  }
  EXPECT_FALSE(result.error().is_cancelled());
  const std::string expected = expand(run.outcome, env);
  if (run.exact) {
    EXPECT_EQ(result.error().full_text(), expected);
  } else {
    EXPECT_NE(result.error().full_text().find(expected), std::string::npos) << result.error().full_text();
  }
}

void check_requests(const Env& env, const Step& run) {
  std::vector<std::string> seen;
  std::vector<double> at;
  for (const auto& r : env.server.requests()) {
    if (r.path.ends_with("/manifest.json")) continue;
    seen.push_back(r.path.substr(std::string_view("/client/linux/").size()) + " " + r.range.value_or("(none)"));
    at.push_back(r.time);
  }
  EXPECT_EQ(seen, run.requests);
  if (!run.gaps) return;
  for (std::size_t i = 1; i < at.size(); ++i) {
    EXPECT_GE(at[i] - at[i - 1], run.gaps->first) << "before request " << i;
    EXPECT_LE(at[i] - at[i - 1], run.gaps->second) << "before request " << i;
  }
}

void check_disk(const Env& env, const Row& row, const Step& run, bool ok) {
  const fs::path partial = env.partial(row.subject);
  if (run.partial == Partial::absent) { EXPECT_FALSE(fs::exists(fs::symlink_status(partial))) << partial; }
  if (run.partial == Partial::kept) {
    ASSERT_TRUE(fs::is_regular_file(partial)) << partial;
    if (run.partial_len) { EXPECT_EQ(fs::file_size(partial), *run.partial_len); }
  }
  for (const std::string& key : run.placed) {
    const auto colon = key.find(':');
    const ReleaseObject& o = env.release.object(key.substr(0, colon), key.substr(colon + 1));
    EXPECT_EQ(pelko::testing::file_sha256(env.dest(o.path)), o.sha256()) << key;
    const bool fetched = std::ranges::any_of(run.requests, [&](const std::string& r) {
      return r.starts_with(key.substr(0, colon)) && r.find("/" + o.path + " ") != std::string::npos;
    });
    if (fetched && needs_execute_bit(o.path)) {
      EXPECT_EQ(fs::status(env.dest(o.path)).permissions() & fs::perms::owner_exec, fs::perms::owner_exec) << key;
    }
  }
  if (ok && fs::exists(env.install())) {
    for (const auto& entry : fs::recursive_directory_iterator(env.install())) {
      EXPECT_FALSE(entry.path().string().ends_with(".pelko_dl")) << entry.path();
    }
  }
  EXPECT_EQ(read_local(env.install()), run.record);
  if (ok && run.record) {
    EXPECT_EQ(pelko::testing::file_sha256(env.install() / "version.json"),
              pelko::testing::sha256_of(serialize_local_version(*run.record)));
  }
}

void check_events(const Step& run, const std::vector<DownloadProgress>& events) {
  if (run.events.none) { EXPECT_TRUE(events.empty()); }
  int verifying = 0;
  for (const DownloadProgress& e : events) {
    if (e.phase == Phase::verifying) ++verifying;
    if (run.events.only_verifying) { EXPECT_EQ(e.phase, Phase::verifying) << e.to_json(); }
    EXPECT_EQ(e.percent, progress_percent(e.bytes_done, e.bytes_total)) << e.to_json();
    EXPECT_LE(e.bytes_done, e.bytes_total) << e.to_json();
  }
  if (run.events.verifying >= 0) { EXPECT_EQ(verifying, run.events.verifying); }
  if (run.events.first) {
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().phase, run.events.first->first) << events.front().to_json();
    // A downloading event's count depends on chunking: only its phase is fixed.
    if (run.events.first->first == Phase::verifying) { EXPECT_EQ(events.front().bytes_done, run.events.first->second); }
  }
}

TEST(DownloadRun, FaultMatrix) {
  std::vector<Row> rows = plan_rows();
  for (auto more : {resume_rows(), failure_rows()}) std::move(more.begin(), more.end(), std::back_inserter(rows));
  const ContentServer server;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Env env(server, row.release);
    for (std::size_t i = 0; i < row.runs.size(); ++i) {
      SCOPED_TRACE("run " + std::to_string(i + 1));
      const Step& run = row.runs[i];
      env.script(nlohmann::json::object());
      run.before(env);
      env.server.clear_log();
      const runtime::CancellationToken token;
      if (run.cancel_first) token.cancel();
      const Seen seen = run_download(env, run, token);
      check_outcome(env, run, seen.result);
      check_requests(env, run);
      check_disk(env, row, run, seen.result.has_value());
      check_events(run, seen.events);
      run.also(env);
    }
  }
}

// The retry rule reads the network tag from the error: an install folder whose name spells a tag makes no
// failure retriable. The body longer than its object fails as in the table, after one request.
TEST(DownloadRun, WordsOfATagInTheInstallFolderAreNoTag) {
  const ContentServer server;
  Env env(server, single(client));
  env.serve("base", exe, client.tail + "0123456789");
  env.script({{env.release.served_path("base", exe), {{"ignore_range", true}}}});
  env.server.clear_log();
  const fs::path install = env.tmp.path() / "[net: timeout]" / "install";
  const runtime::CancellationToken token;
  const auto result =
      download([](std::string_view, std::string) {}, install, false, std::nullopt, token, test_config(env, 20ms));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(),
            "download stream for " + (install / exe).string() + ": response exceeded manifest size of 70000 bytes");
  EXPECT_EQ(result.error().net_tag(), std::nullopt);
  std::size_t object_requests = 0;
  for (const auto& r : env.server.requests()) object_requests += r.path.ends_with(exe) ? 1 : 0;
  EXPECT_EQ(object_requests, 1u);
  EXPECT_FALSE(fs::exists(tmp_path(install / exe)));
}

// Polls until `ready` holds; false after `limit`.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

struct CancelCase {
  const char* name;
  nlohmann::json rule;  // for the object's address
  std::chrono::milliseconds pause;
  std::size_t requests;  // object requests seen when the run is waiting where it should be cancelled
};

TEST(DownloadRun, CancelMidRequestOrPauseKeepsThePartialFileForTheNextRun) {
  const CancelCase cases[] = {
      {"waiting for a body chunk", {{"stall_after", 20000}, {"stall_seconds", 30}}, 20ms, 1},
      {"during the pause before a re-request", seq({{{"cut_after", 20000}}, {{"status", 503}}}), 2000ms, 2},
      {"waiting for the response head", seq({{{"cut_after", 20000}}, {{"stall_head", 30}}}), 20ms, 2},
  };
  const ContentServer server;
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.name);
    Env env(server, single(client));
    env.script({{env.release.served_path("base", exe), c.rule}});
    env.server.clear_log();
    const runtime::CancellationToken token;
    auto running = std::async(std::launch::async, [&] { return run_download(env, Step{.pause = c.pause}, token); });
    ASSERT_TRUE(wait_until([&] {
      return partial_len(env.partial(exe)) == 20000 && env.server.requests().size() >= c.requests + 1;
    }));
    std::this_thread::sleep_for(100ms);  // now inside the wait
    const auto cancelled_at = std::chrono::steady_clock::now();
    token.cancel();
    const Seen first = running.get();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);
    ASSERT_FALSE(first.result.has_value());
    EXPECT_TRUE(first.result.error().is_cancelled());
    EXPECT_EQ(partial_len(env.partial(exe)), 20000u);
    EXPECT_FALSE(read_local(env.install()).has_value());

    // The next run hashes the partial file again and asks for the rest only.
    env.script(nlohmann::json::object());
    env.server.clear_log();
    const Seen next = run_download(env, Step{}, runtime::CancellationToken());
    ASSERT_TRUE(next.result.has_value()) << next.result.error().full_text();
    ASSERT_FALSE(next.events.empty());
    EXPECT_EQ(next.events.front().phase, Phase::verifying);
    EXPECT_EQ(next.events.front().bytes_done, 20000u);
    check_requests(env, Step{.requests = {base_req(client, 20000)}});
    EXPECT_EQ(pelko::testing::file_sha256(env.dest(exe)), client.sha256());
    EXPECT_EQ(read_local(env.install()), v100);
  }
}

// What sits at a partial file's name and was not made by the download: a hard link would carry the write
// (fresh or resumed) to its twin outside the tree, a FIFO stalled the open for good, a socket or a device is
// no file; a folder is in the way.
struct PlantedCase {
  const char* name;
  pelko::testing::Planted planted;
  std::string twin;  // the bytes of the hard link's twin
  std::string outcome;
};

std::vector<PlantedCase> planted_at_partial_name() {
  using pelko::testing::Planted;
  const std::string link_text(unsafe_link_text);
  return {
      {"hard link longer than the object: a fresh write", Planted::hard_link, pattern_bytes(client.size() + 10, 5),
       link_text},
      {"hard link to an empty file: a fresh write", Planted::hard_link, "", link_text},
      {"hard link holding a prefix of the object: a resume", Planted::hard_link, client.prefix(5000), link_text},
      {"FIFO", Planted::fifo, "", link_text},
      {"socket", Planted::socket, "", link_text},
      {"character device", Planted::device, "", link_text},
      {"folder", Planted::folder, "", "create file {install}/" + exe + ": Is a directory (os error 21)"},
  };
}

void plant_at_partial_name(const Env& env, const PlantedCase& c) {
  pelko::testing::write_file(env.outside() / "twin", c.twin);
  ASSERT_TRUE(pelko::testing::plant(c.planted, env.partial(exe), env.outside() / "twin"));
}

// A run without cancel, which must end however the install folder traps it.
Seen run_to_its_end(const Env& env) {
  return pelko::testing::ends_within(60s, [&] { return run_download(env, Step{}, runtime::CancellationToken()); });
}

// Each is refused at once with the link text, before any object request, and then unlinked, so that the next
// run downloads the object; the twin keeps its bytes. A folder keeps the system's text and stays.
TEST(DownloadRun, WhatSitsAtAPartialNameIsRefusedThenRemoved) {
  const ContentServer server;
  for (const PlantedCase& c : planted_at_partial_name()) {
    SCOPED_TRACE(c.name);
    Env env(server, single(client));
    plant_at_partial_name(env, c);
    const mode_t kind = pelko::testing::kind_at(env.partial(exe));
    const bool stays = c.planted == pelko::testing::Planted::folder;

    env.server.clear_log();
    const Seen refused = run_to_its_end(env);
    check_outcome(env, Step{.outcome = c.outcome}, refused.result);
    check_requests(env, Step{.requests = {}});
    EXPECT_EQ(pelko::testing::kind_at(env.partial(exe)), stays ? kind : 0);
    EXPECT_EQ(pelko::testing::file_sha256(env.outside() / "twin"), pelko::testing::sha256_of(c.twin));
    EXPECT_FALSE(fs::exists(env.dest(exe)));
    EXPECT_FALSE(read_local(env.install()).has_value());

    env.server.clear_log();
    const Seen next = run_to_its_end(env);
    check_outcome(env, Step{.outcome = stays ? c.outcome : "ok"}, next.result);
    check_requests(env, Step{.requests = stays ? std::vector<std::string>{} : std::vector{base_req(client)}});
    EXPECT_EQ(pelko::testing::file_sha256(env.outside() / "twin"), pelko::testing::sha256_of(c.twin));
    EXPECT_EQ(fs::hard_link_count(env.outside() / "twin"), 1u);
    if (stays) {
      EXPECT_EQ(pelko::testing::kind_at(env.partial(exe)), kind);
      EXPECT_FALSE(read_local(env.install()).has_value());
    } else {
      EXPECT_EQ(pelko::testing::file_sha256(env.dest(exe)), client.sha256());
      EXPECT_EQ(read_local(env.install()), v100);
    }
  }
}

// Cancelled as soon as the run has asked for the manifest, with something planted at the partial name: the
// run ends within the usual bound, by the refusal or by the cancel, and the twin keeps its bytes.
TEST(DownloadRun, ACancelEndsTheRunWhateverSitsAtAPartialName) {
  const ContentServer server;
  for (const PlantedCase& c : planted_at_partial_name()) {
    SCOPED_TRACE(c.name);
    Env env(server, single(client));
    plant_at_partial_name(env, c);

    const runtime::CancellationToken token;
    std::chrono::steady_clock::time_point cancelled_at;
    env.server.clear_log();
    const Seen cancelled = pelko::testing::ends_within(
        60s, [&] { return run_download(env, Step{}, token); },
        [&](const std::future<Seen>& done) {
          wait_until([&] {
            return !env.server.requests().empty() || done.wait_for(0s) == std::future_status::ready;
          });
          cancelled_at = std::chrono::steady_clock::now();
          token.cancel();
          done.wait_for(5s);
        });
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);
    ASSERT_FALSE(cancelled.result.has_value());
    if (!cancelled.result.error().is_cancelled()) check_outcome(env, Step{.outcome = c.outcome}, cancelled.result);
    EXPECT_EQ(pelko::testing::file_sha256(env.outside() / "twin"), pelko::testing::sha256_of(c.twin));
  }
}

// The same at the temporary version file, which the run writes after every object is in place: the run
// fails with the link text and no record, the entry is unlinked, and the next run finds every object
// complete and records the release. A folder there keeps failing with the record's own context.
TEST(DownloadRun, WhatSitsAtTheTemporaryVersionFileIsRefusedThenRemoved) {
  using pelko::testing::Planted;
  struct Case {
    Planted planted;
    std::string outcome;
  };
  const std::string link_text(unsafe_link_text);
  const Case cases[] = {
      {Planted::hard_link, link_text},
      {Planted::fifo, link_text},
      {Planted::socket, link_text},
      {Planted::folder, "create temporary version file: Is a directory (os error 21)"},
  };
  const ContentServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(pelko::testing::name_of(c.planted));
    Env env(server, single(client));
    const fs::path tmp = env.install() / "version.json.pelko_tmp";
    pelko::testing::write_file(env.outside() / "twin", "outside");
    ASSERT_TRUE(pelko::testing::plant(c.planted, tmp, env.outside() / "twin"));
    const mode_t kind = pelko::testing::kind_at(tmp);
    const bool stays = c.planted == Planted::folder;

    const Seen refused = run_to_its_end(env);
    check_outcome(env, Step{.outcome = c.outcome}, refused.result);
    EXPECT_EQ(pelko::testing::kind_at(tmp), stays ? kind : 0);
    EXPECT_EQ(pelko::testing::file_sha256(env.dest(exe)), client.sha256());
    EXPECT_FALSE(read_local(env.install()).has_value());

    env.server.clear_log();
    const Seen next = run_to_its_end(env);
    check_outcome(env, Step{.outcome = stays ? c.outcome : "ok"}, next.result);
    check_requests(env, Step{.requests = {}});
    EXPECT_EQ(read_local(env.install()), stays ? std::nullopt : std::optional(v100));
    EXPECT_EQ(pelko::testing::kind_at(tmp), stays ? kind : 0);
    EXPECT_EQ(pelko::testing::file_sha256(env.outside() / "twin"), pelko::testing::sha256_of("outside"));
  }
}

}  // namespace
}  // namespace pelko::updater
