// Which objects a run plans, in which order, from which set, and which record it writes.
#include "updater/plan.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::updater {
namespace {

using manifest::LocalVersion;
using manifest::Manifest;
using manifest::ManifestFile;

constexpr std::string_view origin = "https://cdn.pelko.game";
const std::string base_digest(64, 'a');
const std::string patch_digest(64, 'b');

std::vector<ManifestFile> files(std::initializer_list<std::string_view> paths, const std::string& digest) {
  std::vector<ManifestFile> out;
  std::uint64_t size = 1;
  for (const auto path : paths) {
    auto parsed = manifest::ManifestPath::parse(std::string(path));
    EXPECT_TRUE(parsed.has_value()) << path;
    out.push_back(ManifestFile{std::move(*parsed), digest, size++});
  }
  return out;
}

Manifest make_manifest(std::string from_base, std::initializer_list<std::string_view> base,
                       std::initializer_list<std::string_view> patch) {
  return Manifest{"1.0.1", "1.0.0", {files(base, base_digest)}, {std::move(from_base), files(patch, patch_digest)}};
}

struct PlanCase {
  std::string_view name;
  std::optional<LocalVersion> local;
  Manifest manifest;
  std::vector<std::string_view> expected;  // "<set>/<release>/<path>" in plan order
  std::string_view version;
  std::string_view base_version;
};

std::vector<PlanCase> plan_cases() {
  return {
      {"fresh install, patch from the manifest's base: base minus patched paths, then the patch",
       std::nullopt, make_manifest("1.0.0", {"a.bin", "d/b.bin", "c.bin", "d/e.bin"}, {"d/e.bin", "d/b.bin"}),
       {"base/1.0.0/a.bin", "base/1.0.0/c.bin", "patch/1.0.1/d/e.bin", "patch/1.0.1/d/b.bin"}, "1.0.1", "1.0.0"},
      {"install holds the patch base: patch only, even when already at the manifest's version",
       LocalVersion{"1.0.1", "1.0.0"}, make_manifest("1.0.0", {"a.bin", "b.bin"}, {"b.bin"}),
       {"patch/1.0.1/b.bin"}, "1.0.1", "1.0.0"},
      {"patch only ignores the local version",
       LocalVersion{"0.0.1", "0.9.0"}, make_manifest("0.9.0", {"a.bin"}, {"x.bin", "y.bin"}),
       {"patch/1.0.1/x.bin", "patch/1.0.1/y.bin"}, "1.0.1", "1.0.0"},
      {"install on an older base, patch from the manifest's base: base with patch",
       LocalVersion{"0.9.0", "0.9.0"}, make_manifest("1.0.0", {"a.bin", "b.bin"}, {"b.bin"}),
       {"base/1.0.0/a.bin", "patch/1.0.1/b.bin"}, "1.0.1", "1.0.0"},
      {"patch base none, fresh install: base only, base release recorded twice",
       std::nullopt, make_manifest("none", {"a.bin", "b.bin"}, {"b.bin"}),
       {"base/1.0.0/a.bin", "base/1.0.0/b.bin"}, "1.0.0", "1.0.0"},
      {"patch base none, local base a release: base only",
       LocalVersion{"1.0.0", "1.0.0"}, make_manifest("none", {"a.bin"}, {"a.bin"}),
       {"base/1.0.0/a.bin"}, "1.0.0", "1.0.0"},
      {"local base literally none and patch base none: patch only",
       LocalVersion{"x", "none"}, make_manifest("none", {"a.bin"}, {"p.bin"}),
       {"patch/1.0.1/p.bin"}, "1.0.1", "1.0.0"},
      {"local base none, patch base none, no patch objects: empty patch-only plan",
       LocalVersion{"x", "none"}, make_manifest("none", {"a.bin"}, {}),
       {}, "1.0.1", "1.0.0"},
      {"patch from the manifest's base but no patch objects: base only at the base release",
       std::nullopt, make_manifest("1.0.0", {"a.bin", "b.bin"}, {}),
       {"base/1.0.0/a.bin", "base/1.0.0/b.bin"}, "1.0.0", "1.0.0"},
      {"patch from an unrelated base: base only, the patch is not used",
       LocalVersion{"0.8.0", "0.8.0"}, make_manifest("0.9.0", {"a.bin"}, {"a.bin"}),
       {"base/1.0.0/a.bin"}, "1.0.0", "1.0.0"},
      {"path comparison is case-sensitive",
       std::nullopt, make_manifest("1.0.0", {"data/x.bin"}, {"Data/x.bin"}),
       {"base/1.0.0/data/x.bin", "patch/1.0.1/Data/x.bin"}, "1.0.1", "1.0.0"},
      {"version comparison is byte-exact: a trailing space is another release",
       LocalVersion{"1.0.1", "1.0.0 "}, make_manifest("1.0.0", {"a.bin", "b.bin"}, {"b.bin"}),
       {"base/1.0.0/a.bin", "patch/1.0.1/b.bin"}, "1.0.1", "1.0.0"},
      {"version comparison is case-sensitive",
       LocalVersion{"x", "NONE"}, make_manifest("none", {"a.bin"}, {"p.bin"}),
       {"base/1.0.0/a.bin"}, "1.0.0", "1.0.0"},
      {"nothing is de-duplicated; every base copy of a patched path is left out",
       std::nullopt, make_manifest("1.0.0", {"a.bin", "b.bin", "a.bin", "b.bin"}, {"b.bin", "b.bin"}),
       {"base/1.0.0/a.bin", "base/1.0.0/a.bin", "patch/1.0.1/b.bin", "patch/1.0.1/b.bin"}, "1.0.1", "1.0.0"},
      {"no base objects, base only: empty plan",
       std::nullopt, make_manifest("none", {}, {"p.bin"}),
       {}, "1.0.0", "1.0.0"},
      {"patch covers the whole base: only the patch objects",
       std::nullopt, make_manifest("1.0.0", {"a.bin", "b.bin"}, {"b.bin", "a.bin"}),
       {"patch/1.0.1/b.bin", "patch/1.0.1/a.bin"}, "1.0.1", "1.0.0"},
  };
}

// "<set>/<release>/<path>" of a planned entry, checked against the file it carries.
std::string describe(const PlannedFile& entry) {
  const std::string prefix = std::string(origin) + "/client/linux/";
  EXPECT_TRUE(entry.url.starts_with(prefix)) << entry.url;
  std::string tail = entry.url.substr(prefix.size());
  EXPECT_TRUE(tail.ends_with("/" + entry.file.path.str())) << tail;
  EXPECT_EQ(entry.file.sha256, tail.starts_with("base/") ? base_digest : patch_digest) << tail;
  return tail;
}

TEST(PlanDownloads, ChoosesTheFirstMatchingCaseAndKeepsManifestOrder) {
  for (auto& c : plan_cases()) {
    const auto plan = plan_downloads(c.local, std::move(c.manifest), origin);
    ASSERT_TRUE(plan.has_value()) << c.name;
    std::vector<std::string> got;
    for (const auto& entry : plan->files) got.push_back(describe(entry));
    EXPECT_EQ(got, std::vector<std::string>(c.expected.begin(), c.expected.end())) << c.name;
    EXPECT_EQ(plan->version, c.version) << c.name;
    EXPECT_EQ(plan->base_version, c.base_version) << c.name;
  }
}

TEST(PlanDownloads, CarriesEachManifestFileUnchanged) {
  Manifest m = make_manifest("1.0.0", {"a.bin", "b.bin"}, {"b.bin"});
  const ManifestFile base_a = m.base.files[0];
  const ManifestFile patch_b = m.patch.files[0];
  const auto plan = plan_downloads(std::nullopt, std::move(m), origin);
  ASSERT_TRUE(plan.has_value());
  ASSERT_EQ(plan->files.size(), 2u);
  EXPECT_EQ(plan->files[0].file, base_a);
  EXPECT_EQ(plan->files[1].file, patch_b);
}

TEST(PlanDownloads, EncodesObjectPathsAndUsesTheGivenOrigin) {
  const auto plan = plan_downloads(LocalVersion{"1.0.0", "1.0.0"},
                                   make_manifest("1.0.0", {}, {"data/file one.bin", "caf\u00e9#1.bin"}),
                                   "https://Experimental-CDN.pelko.game");
  ASSERT_TRUE(plan.has_value());
  ASSERT_EQ(plan->files.size(), 2u);
  EXPECT_EQ(plan->files[0].url,
            "https://experimental-cdn.pelko.game/client/linux/patch/1.0.1/data/file%20one.bin");
  EXPECT_EQ(plan->files[1].url, "https://experimental-cdn.pelko.game/client/linux/patch/1.0.1/caf%C3%A9%231.bin");
}

TEST(PlanDownloads, AnOriginThatCannotCarryPathsFailsWithItsText) {
  const auto plan = plan_downloads(std::nullopt, make_manifest("none", {"a.bin"}, {}), "mailto:cdn@pelko.game");
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().full_text(), "the CDN base must support path segments");
}

}  // namespace
}  // namespace pelko::updater
