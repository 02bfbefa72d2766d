// What the run checks before it fetches anything: byte texts, reusable bytes, free space and the link
// checks over the whole plan.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <functional>
#include <string>
#include <vector>

#include "support/tree_fixture.hpp"
#include "updater/download.hpp"
#include "updater/install_tree.hpp"

namespace pelko::updater {
namespace {

namespace fs = std::filesystem;

TEST(FmtBytes, DecimalUnitsKbAndMbCutDownGbToATenth) {
  const struct {
    std::uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0 KB"},
      {999, "0 KB"},
      {1000, "1 KB"},
      {999'999, "999 KB"},
      {1'000'000, "1 MB"},
      {1'999'999, "1 MB"},
      {999'999'999, "999 MB"},
      {1'000'000'000, "1.0 GB"},
      {1'260'000'000, "1.3 GB"},
      {1'040'000'000, "1.0 GB"},
      {1'073'741'824, "1.1 GB"},
      {5'368'709'120, "5.4 GB"},
      {999'949'999'999, "999.9 GB"},
      {18'446'744'073'709'551'615ULL, "18446744073.7 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_bytes(c.n), c.text) << c.n;
}

class PlanChecks : public test::TreeFixture {
 protected:
  static PlannedFile planned(std::string_view path, std::uint64_t size) {
    return {"http://127.0.0.1:1/x", {*manifest::ManifestPath::parse(std::string(path)), std::string(64, 'a'), size}};
  }
  fs::path dest(std::string_view path) const { return install() / std::string(path); }
};

struct ReusableCase {
  const char* name;
  std::function<void(const fs::path& dest)> place;
  std::uint64_t reusable;  // for an object of 10 bytes
};

TEST_F(PlanChecks, ReusableBytesFromLengthsAlone) {
  const auto partial = [](std::size_t n) {
    return [n](const fs::path& d) { write_file(tmp_path(d), std::string(n, 'p')); };
  };
  const ReusableCase cases[] = {
      {"nothing on disk", [](const fs::path&) {}, 0},
      {"destination of the right length (content not checked)",
       [](const fs::path& d) { write_file(d, std::string(10, '?')); }, 10},
      {"destination of another length, no partial file", [](const fs::path& d) { write_file(d, "short"); }, 0},
      {"partial file shorter than the object", partial(4), 4},
      {"partial file as long as the object", partial(10), 10},
      {"partial file longer than the object counts nothing", partial(11), 0},
      {"empty partial file", partial(0), 0},
      {"destination of the right length and a partial file: the destination only",
       [](const fs::path& d) {
         write_file(d, std::string(10, 'd'));
         write_file(tmp_path(d), "ppp");
       },
       10},
      {"destination too long, partial file counted", [](const fs::path& d) {
         write_file(d, std::string(12, 'd'));
         write_file(tmp_path(d), "ppp");
       },
       3},
  };
  for (const ReusableCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install());
    fs::create_directories(install());
    c.place(dest("d/a.bin"));
    const std::vector<PlannedFile> plan{planned("d/a.bin", 10)};
    EXPECT_EQ(reusable_bytes(install(), plan), c.reusable);
  }
}

TEST_F(PlanChecks, ReusableBytesSumOverThePlan) {
  write_file(dest("a.bin"), std::string(5, 'a'));
  write_file(tmp_path(dest("b.bin")), std::string(2, 'b'));
  write_file(dest("c.bin"), std::string(1, 'c'));  // wrong length
  const std::vector<PlannedFile> plan{planned("a.bin", 5), planned("b.bin", 7), planned("c.bin", 9)};
  EXPECT_EQ(reusable_bytes(install(), plan), 7u);
}

TEST_F(PlanChecks, FreeSpaceOfAMissingFolderIsThatOfItsNearestAncestor) {
  const auto missing = available_space(install() / "not" / "yet" / "there");
  ASSERT_TRUE(missing.has_value());
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(install().c_str(), &fs), 0);
  const std::uint64_t unprivileged = static_cast<std::uint64_t>(fs.f_frsize) * fs.f_bavail;
  // Other processes write meanwhile: the same file system gives nearly the same figure.
  EXPECT_NEAR(static_cast<double>(*missing), static_cast<double>(unprivileged), 1e9);
  EXPECT_FALSE(fs::exists(install() / "not"));
}

TEST_F(PlanChecks, LinkChecksOverThePlan) {
  const std::vector<PlannedFile> plan{planned("ok/a.bin", 1), planned("Pelko/b.bin", 1)};
  EXPECT_TRUE(validate_download_destinations(install(), {}).has_value());
  EXPECT_TRUE(validate_download_destinations(install(), plan).has_value());

  link(outside(), install() / "Pelko");
  auto folder = validate_download_destinations(install(), plan);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().full_text(), unsafe_link_text);

  fs::remove(install() / "Pelko");
  link(outside() / "x", tmp_path(dest("ok/a.bin")));
  auto partial = validate_download_destinations(install(), plan);
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(partial.error().full_text(), unsafe_link_text);
}

}  // namespace
}  // namespace pelko::updater
