// The progress payload, its percent, and the sink that lets at most one event per 100 ms reach the page.
#include "updater/progress.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "updater/complete.hpp"

namespace pelko::updater {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();

TEST(ProgressPercent, WholePercentCappedAndSafeFromOverflow) {
  const struct {
    std::uint64_t done, total;
    int percent;
  } cases[] = {
      {1, 3, 33},          {0, 0, 0},        {5, 0, 0},           {2, 3, 66},
      {3, 3, 100},         {4, 3, 100},      {0, 10, 0},          {99, 100, 99},
      {max64, max64, 100}, {max64 / 2, max64, 49}, {max64, 1, 100}, {1, max64, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_percent(c.done, c.total), c.percent) << c.done << " of " << c.total;
  }
}

TEST(ProgressPayload, CompactJsonWithKeysInFieldOrder) {
  const DownloadProgress verifying{Phase::verifying, 33, "Pelko/Content/a b\"c.pak", 1, 3};
  EXPECT_EQ(verifying.to_json(),
            R"({"phase":"verifying","percent":33,"file":"Pelko/Content/a b\"c.pak","bytes_done":1,"bytes_total":3})");
  const DownloadProgress downloading{Phase::downloading, 100, "x", max64, max64};
  EXPECT_EQ(downloading.to_json(), R"({"phase":"downloading","percent":100,"file":"x","bytes_done":)" +
                                       std::to_string(max64) + R"(,"bytes_total":)" + std::to_string(max64) + "}");
}

TEST(ProgressEventRule, ContextAddsItsBytesAndCopiesThePath) {
  std::vector<DownloadProgress> seen;
  const DownloadContext ctx{.progress = [&](const DownloadProgress& p) { seen.push_back(p); },
                            .token = {},
                            .bytes_total = 3000,
                            .bytes_done = 1000};
  const manifest::ManifestFile file{*manifest::ManifestPath::parse("Pelko/x.pak"), std::string(64, 'a'), 2000};
  ctx.report(Phase::downloading, file, 500);
  ctx.report(Phase::verifying, file, 2000);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (DownloadProgress{Phase::downloading, 50, "Pelko/x.pak", 1500, 3000}));
  EXPECT_EQ(seen[1], (DownloadProgress{Phase::verifying, 100, "Pelko/x.pak", 3000, 3000}));
}

// Values handed to the sink at the given offsets of a fake clock, and which of them are emitted.
struct SinkCase {
  const char* name;
  std::vector<std::chrono::nanoseconds> at;
  std::vector<bool> emitted;
};

TEST(ProgressSink, OneEventPer100Milliseconds) {
  const SinkCase cases[] = {
      {"the first value is always emitted", {0ms}, {true}},
      {"50 ms after the last emitted: dropped", {0ms, 50ms}, {true, false}},
      {"100 ms after the last emitted: emitted", {0ms, 100ms}, {true, true}},
      {"one nanosecond short of 100 ms: dropped", {0ms, 100ms - 1ns}, {true, false}},
      {"the window counts from the last emitted value, not the last dropped one",
       {0ms, 60ms, 120ms, 150ms, 219ms, 220ms},
       {true, false, true, false, false, true}},
      {"same instant twice", {0ms, 0ms}, {true, false}},
      {"a long gap", {0ms, 5s, 5s + 99ms}, {true, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto origin = ProgressSink::Clock::time_point{} + 1000s;
    auto now = origin;
    std::vector<std::string> events;
    ProgressSink sink([&](std::string_view name, std::string payload) {
      EXPECT_EQ(name, "download:progress");
      events.push_back(std::move(payload));
    }, [&] { return now; });
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < c.at.size(); ++i) {
      now = origin + std::chrono::duration_cast<ProgressSink::Clock::duration>(c.at[i]);
      const DownloadProgress value{Phase::downloading, 0, "f", i, 100};
      sink(value);
      if (c.emitted[i]) expected.push_back(value.to_json());
    }
    EXPECT_EQ(events, expected);
  }
}

TEST(ProgressSink, EachSinkStartsWithoutAnInstant) {
  const auto t = ProgressSink::Clock::time_point{} + 1000s;
  int emitted = 0;
  const auto emit = [&](std::string_view, std::string) { ++emitted; };
  ProgressSink first(emit, [&] { return t; });
  ProgressSink second(emit, [&] { return t; });
  first(DownloadProgress{});
  second(DownloadProgress{});
  EXPECT_EQ(emitted, 2);
}

}  // namespace
}  // namespace pelko::updater
