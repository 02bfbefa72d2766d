// Bytes already on disk: the completeness check and its "verifying" events, the hashing pass that a resume
// continues, the final rename, and the cancellable pause.
#include "updater/complete.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "support/release.hpp"
#include "support/tree_fixture.hpp"

namespace pelko::updater {
namespace {

using namespace std::chrono_literals;
using pelko::testing::ReleaseObject;
using pelko::testing::sha256_of;
using pelko::testing::write_object;
using pelko::testing::write_object_prefix;
constexpr std::uint64_t MiB = 1048576;

class CompleteTest : public test::TreeFixture {
 protected:
  InstallDir open_dir() {
    auto dir = InstallDir::open(install());
    EXPECT_TRUE(dir.has_value());
    return std::move(*dir);
  }
  DownloadContext context(std::uint64_t bytes_done, std::uint64_t bytes_total) {
    return DownloadContext{.progress = [this](const DownloadProgress& p) { events_.push_back(p); },
                           .token = token_,
                           .bytes_total = bytes_total,
                           .bytes_done = bytes_done};
  }
  std::vector<DownloadProgress> events_;
  runtime::CancellationToken token_;
};

manifest::ManifestFile manifest_file(const ReleaseObject& o) {
  return {*manifest::ManifestPath::parse(o.path), o.sha256(), o.size()};
}

struct CompleteCase {
  const char* name;
  ReleaseObject object;                                             // what the manifest names
  std::function<void(const std::filesystem::path&, const ReleaseObject&)> place;  // what is on disk
  bool cancel_first = false;
  bool complete = false;
  std::vector<std::uint64_t> verifying;  // bytes_done of the events, minus the context's bytes_done
};

std::vector<CompleteCase> complete_cases() {
  const ReleaseObject small{"Pelko/small.bin", pelko::testing::pattern_bytes(5000, 1), 0};
  const ReleaseObject ten{"Pelko/ten.pak", "end", 10 * MiB - 3};
  const ReleaseObject hundred{"Pelko/hundred.pak", "tail", 100 * MiB - 4};
  const auto exact = [](const std::filesystem::path& p, const ReleaseObject& o) { write_object(p, o); };
  return {
      {"the object itself", small, exact, false, true, {small.size()}},
      {"last byte differs: hashed whole, false", small,
       [](const std::filesystem::path& p, const ReleaseObject& o) {
         ReleaseObject changed = o;
         changed.tail.back() = static_cast<char>(changed.tail.back() ^ 1);
         write_object(p, changed);
       },
       false, false, {small.size()}},
      {"one byte short: false without opening", small,
       [](const std::filesystem::path& p, const ReleaseObject& o) { write_object_prefix(p, o, o.size() - 1); },
       false, false, {}},
      {"one byte long: false without opening", small,
       [](const std::filesystem::path& p, const ReleaseObject& o) {
         test::TreeFixture::write_file(p, o.tail + "x");
       },
       false, false, {}},
      {"missing", small, [](const std::filesystem::path&, const ReleaseObject&) {}, false, false, {}},
      {"a folder in its place", small,
       [](const std::filesystem::path& p, const ReleaseObject&) { std::filesystem::create_directories(p / "x"); },
       false, false, {}},
      {"10 MiB: one event after the last read", ten, exact, false, true, {10 * MiB}},
      {"100 MiB: events at 32, 64 and 96 MiB and at the end", hundred, exact, false, true,
       {32 * MiB, 64 * MiB, 96 * MiB, 100 * MiB}},
      {"token fired: cancelled before the first read", small, exact, true, false, {}},
  };
}

TEST_F(CompleteTest, DestIsCompleteTable) {
  for (const CompleteCase& c : complete_cases()) {
    SCOPED_TRACE(c.name);
    events_.clear();
    token_ = runtime::CancellationToken();
    if (c.cancel_first) token_.cancel();
    const auto path = install() / c.object.path;
    std::filesystem::remove_all(path);
    c.place(path, c.object);
    const auto file = manifest_file(c.object);
    const auto dir = open_dir();
    // The context's count is added to every event; the total makes the percent.
    const auto result = dest_is_complete(dir, path, file, context(7, 2 * c.object.size() + 14));
    if (c.cancel_first) {
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(result.error().is_cancelled());
      EXPECT_EQ(result.error().full_text(), "download cancelled");
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().full_text();
      EXPECT_EQ(*result, c.complete);
    }
    std::vector<std::uint64_t> seen;
    for (const DownloadProgress& e : events_) {
      EXPECT_EQ(e.phase, Phase::verifying);
      EXPECT_EQ(e.file, c.object.path);
      EXPECT_EQ(e.bytes_total, 2 * c.object.size() + 14);
      EXPECT_EQ(e.percent, progress_percent(e.bytes_done, e.bytes_total));
      seen.push_back(e.bytes_done - 7);
    }
    EXPECT_EQ(seen, c.verifying);
    std::filesystem::remove_all(path);
  }
}

TEST_F(CompleteTest, RehashReturnsAStateThatContinues) {
  write_file(install() / "p.bin", "abc");
  std::vector<std::uint64_t> counts;
  auto pass = rehash_partial(open_dir(), "p.bin", token_, [&](std::uint64_t n) { counts.push_back(n); });
  ASSERT_TRUE(pass.has_value()) << pass.error().full_text();
  EXPECT_EQ(pass->hashed, 3u);
  EXPECT_EQ(counts, std::vector<std::uint64_t>{3});
  pass->state.update(std::string_view("def"));
  EXPECT_EQ(pass->state.finish_hex(), sha256_of("abcdef"));

  auto missing = rehash_partial(open_dir(), "none.bin", token_, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(missing.error().is_cancelled());
}

TEST_F(CompleteTest, RehashCountsEveryMegabyteRead) {
  const ReleaseObject object{"p.bin", "xy", 3 * MiB};
  write_object(install() / "p.bin", object);
  std::vector<std::uint64_t> counts;
  auto pass = rehash_partial(open_dir(), "p.bin", token_, [&](std::uint64_t n) { counts.push_back(n); });
  ASSERT_TRUE(pass.has_value());
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{MiB, 2 * MiB, 3 * MiB, 3 * MiB + 2}));
  EXPECT_EQ(pass->state.finish_hex(), object.sha256());
}

TEST_F(CompleteTest, CancelDuringAPassStopsBeforeTheNextRead) {
  const ReleaseObject object{"p.bin", "", 5 * MiB};
  write_object(install() / "p.bin", object);
  std::vector<std::uint64_t> counts;
  auto pass = rehash_partial(open_dir(), "p.bin", token_, [&](std::uint64_t n) {
    counts.push_back(n);
    if (n == 2 * MiB) token_.cancel();
  });
  ASSERT_FALSE(pass.has_value());
  EXPECT_TRUE(pass.error().is_cancelled());
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{MiB, 2 * MiB}));
}

TEST_F(CompleteTest, FinalizeReplacesTheDestination) {
  write_file(install() / "a.bin.pelko_dl", "new");
  write_file(install() / "a.bin", "old");
  ASSERT_TRUE(finalize_download(open_dir(), install() / "a.bin.pelko_dl", install() / "a.bin").has_value());
  EXPECT_EQ(read_file(install() / "a.bin"), "new");
  EXPECT_FALSE(std::filesystem::exists(install() / "a.bin.pelko_dl"));
}

TEST_F(CompleteTest, FailedRenameNamesTheDestinationAndKeepsThePartialFile) {
  write_file(install() / "a.bin.pelko_dl", "new");
  write_file(install() / "a.bin" / "occupied", "x");  // a non-empty folder cannot be replaced by a file
  const auto moved = finalize_download(open_dir(), install() / "a.bin.pelko_dl", install() / "a.bin");
  ASSERT_FALSE(moved.has_value());
  const std::string text = moved.error().full_text();
  EXPECT_TRUE(text.starts_with("rename download to " + (install() / "a.bin").string() + ": ")) << text;
  EXPECT_NE(text.find("(os error "), std::string::npos) << text;
  EXPECT_EQ(read_file(install() / "a.bin.pelko_dl"), "new");
}

TEST(RetryPause, EndsAfterThePauseOrAsSoonAsTheTokenFires) {
  const runtime::CancellationToken quiet;
  EXPECT_TRUE(retry_pause(quiet, 30ms).has_value());

  const runtime::CancellationToken fired;
  fired.cancel();
  const auto at_once = retry_pause(fired);
  ASSERT_FALSE(at_once.has_value());
  EXPECT_TRUE(at_once.error().is_cancelled());

  // The real 2-second pause, cancelled from another thread: it ends with the cancel, not after 2 s.
  const runtime::CancellationToken token;
  const auto start = std::chrono::steady_clock::now();
  auto waiting = std::async(std::launch::async, [&] { return retry_pause(token); });
  std::this_thread::sleep_for(100ms);
  const auto cancelled_at = std::chrono::steady_clock::now();
  token.cancel();
  const auto result = waiting.get();
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is_cancelled());
  EXPECT_LT(ended - cancelled_at, 1s);
  EXPECT_LT(ended - start, 2s);
}

}  // namespace
}  // namespace pelko::updater
