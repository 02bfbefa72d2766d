// Planning a 100,000-object manifest whose patch of 50,000 objects starts from its own base: our hash set of
// borrowed path texts against an ordered set of copied texts. Prints the ratio of their times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "updater/plan.hpp"

namespace {

using pelko::manifest::CdnBase;
using pelko::manifest::Manifest;
using pelko::manifest::ManifestFile;
using pelko::updater::DownloadPlan;
using pelko::updater::PlannedFile;

constexpr const char* origin = "https://cdn.pelko.game";

ManifestFile object(std::size_t i) {
  auto path = pelko::manifest::ManifestPath::parse("data/dir" + std::to_string(i / 100) + "/object_" +
                                                   std::to_string(i) + ".bin");
  return ManifestFile{std::move(*path), std::string(64, 'a'), i};
}

const Manifest& sample() {
  static const Manifest m = [] {
    Manifest out{"1.0.1", "1.0.0", {}, {"1.0.0", {}}};
    for (std::size_t i = 0; i < 100000; ++i) out.base.files.push_back(object(i));
    for (std::size_t i = 0; i < 100000; i += 2) out.patch.files.push_back(object(i));
    return out;
  }();
  return m;
}

// The peer: the same planning of this case with an ordered set of copied path texts.
DownloadPlan plan_with_ordered_copies(Manifest m, const CdnBase& base) {
  std::set<std::string> patched;
  for (const auto& f : m.patch.files) patched.insert(f.path.str());
  DownloadPlan plan;
  plan.files.reserve(m.base.files.size() + m.patch.files.size());
  for (auto& f : m.base.files) {
    if (patched.contains(f.path.str())) continue;
    std::string url = f.object_url(base, "base", m.base_version);
    plan.files.push_back(PlannedFile{std::move(url), std::move(f)});
  }
  for (auto& f : m.patch.files) {
    std::string url = f.object_url(base, "patch", m.version);
    plan.files.push_back(PlannedFile{std::move(url), std::move(f)});
  }
  plan.version = std::move(m.version);
  plan.base_version = std::move(m.base_version);
  return plan;
}

template <class Plan>
void run(benchmark::State& state, Plan plan) {
  for (auto _ : state) {
    state.PauseTiming();
    Manifest copy = sample();
    state.ResumeTiming();
    auto result = plan(std::move(copy));
    benchmark::DoNotOptimize(result);
  }
}

void BM_PlanHashSetOfBorrowedPaths(benchmark::State& state) {
  run(state, [](Manifest m) { return *pelko::updater::plan_downloads(std::nullopt, std::move(m), origin); });
}

void BM_PlanOrderedSetOfCopiedPaths(benchmark::State& state) {
  const auto base = CdnBase::parse(origin);
  run(state, [&](Manifest m) { return plan_with_ordered_copies(std::move(m), *base); });
}

BENCHMARK(BM_PlanHashSetOfBorrowedPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanOrderedSetOfCopiedPaths)->Unit(benchmark::kMillisecond);

// Keeps the time per iteration of each run so the ratio can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // Zero when the run was filtered out.
  double time(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.time("BM_PlanHashSetOfBorrowedPaths");
  const double peer = reporter.time("BM_PlanOrderedSetOfCopiedPaths");
  if (ours > 0.0 && peer > 0.0) {
    std::printf("ordered set of copies / hash set of borrowed paths: %.2fx\n", peer / ours);
  }
  benchmark::Shutdown();
  return 0;
}
