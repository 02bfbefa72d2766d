#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "manifest/manifest.hpp"
#include "unit/manifest/test_support.hpp"

namespace pelko::manifest {
namespace {

using namespace std::string_view_literals;
using namespace test;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;

const std::string kDigest(64, 'a');
const std::string kUpperDigest = std::string(32, 'F') + std::string(32, '0');

// `kept` empty: the field reader refuses the text with `message`.
struct FieldCase {
  std::string text;
  std::string kept;
};

using FieldReader = std::expected<std::string, std::string> (*)(std::string_view);

void expect_field(FieldReader reader, const std::vector<FieldCase>& cases, std::string_view message) {
  for (const auto& c : cases) {
    SCOPED_TRACE("text: \"" + c.text + "\"");
    const auto read = reader(c.text);
    if (!c.kept.empty()) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(*read, c.kept);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), message);
    }
  }
}

TEST(ReleaseVersion, ThreeRunsOfAsciiDigits) {
  const std::vector<FieldCase> cases = {
      {"0.0.0", "0.0.0"},
      {"0001.2.3", "0001.2.3"},
      {"1.4.12", "1.4.12"},
      {"01.002.3", "01.002.3"},
      // No numeric value is taken: any number of digits.
      {"123456789012345678901234567890.0.99999999999999999999",
       "123456789012345678901234567890.0.99999999999999999999"},
      {"", ""},
      {"1", ""},
      {"1.2", ""},
      {"1.2.3.4", ""},
      {"1.2.3.", ""},  // a fourth, empty part
      {".1.2", ""},
      {"1..3", ""},
      {"..", ""},
      {"...", ""},
      {"1.2.3..", ""},
      {"v1.2.3", ""},
      {"1.2.x", ""},
      {" 1.2.3", ""},
      {"1.2.3 ", ""},
      {"1.2. 3", ""},
      {"1.2.3\n", ""},
      {"+1.2.3", ""},
      {"1.-2.3", ""},
      {"1,2,3", ""},
      {std::string("1.2.3\0"sv), ""},
      {"\xef\xbc\x91.2.3", ""},  // full-width one
      {"1.2.\xd9\xa3", ""},      // Arabic-Indic three
      {"1.2.\xc2\xb3", ""},      // superscript three
  };
  expect_field(deserialize_release_version, cases, kBadVersion);
  for (const auto& c : cases) EXPECT_EQ(is_release_version(c.text), !c.kept.empty()) << c.text;
}

TEST(PatchBase, NoneOrReleaseVersion) {
  const std::vector<FieldCase> cases = {
      {"none", "none"},
      {"0.0.0", "0.0.0"},
      {"1.2.3", "1.2.3"},
      {"007.0.1", "007.0.1"},
      {"None", ""},
      {"NONE", ""},
      {"nonE", ""},
      {"", ""},
      {"none ", ""},
      {" none", ""},
      {std::string("none\0"sv), ""},
      {"nonenone", ""},
      {"null", ""},
      {"1.2", ""},
      {"1.2.3.4", ""},
      {"v1.2.3", ""},
  };
  expect_field(deserialize_patch_base, cases, kBadPatchBase);
}

TEST(Sha256Field, SixtyFourHexDigitsKeptInLowerCase) {
  const std::string mixed = "0123456789ABCDEFabcdef0123456789AbCdEf0123456789aBcDeF0123456789";
  std::string two_byte;
  for (int i = 0; i < 32; ++i) two_byte += "\xc3\xa9";  // 32 characters, 64 bytes
  const std::vector<FieldCase> cases = {
      {kDigest, kDigest},
      {std::string(64, 'A'), std::string(64, 'a')},
      {std::string(64, 'F'), std::string(64, 'f')},
      {std::string(64, '0'), std::string(64, '0')},
      {mixed, "0123456789abcdefabcdef0123456789abcdef0123456789abcdef0123456789"},
      {std::string(63, 'a'), ""},
      {std::string(65, 'a'), ""},
      {"", ""},
      {std::string(63, 'a') + "g", ""},
      {"g" + std::string(63, 'a'), ""},
      {std::string(63, 'a') + "G", ""},
      {std::string(63, 'a') + " ", ""},
      {std::string(63, 'a') + '\0', ""},
      {std::string(31, 'a') + "-" + std::string(32, 'a'), ""},
      {"0x" + std::string(62, 'a'), ""},
      {two_byte, ""},
      {std::string(62, 'a') + "\xc3\xa9", ""},  // 64 bytes, 63 characters
  };
  expect_field(deserialize_sha256, cases, kBadDigest);
}

ManifestFile file(std::uint64_t size, std::string digest = kDigest) {
  return ManifestFile{*ManifestPath::parse("Pelko/Content/x.pak"), std::move(digest), size};
}

Manifest manifest(std::vector<ManifestFile> base, std::vector<ManifestFile> patch = {}) {
  return Manifest{"1.2.3", "1.2.0", FileSet{std::move(base)}, PatchSet{"1.2.0", std::move(patch)}};
}

// `message` empty: the manifest is valid.
struct ValidateCase {
  std::string name;
  Manifest manifest;
  std::string_view message;
};

void expect_cases(const std::vector<ValidateCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = c.manifest.validate();
    if (c.message.empty()) {
      EXPECT_TRUE(result.has_value()) << "got: " << result.error();
    } else {
      ASSERT_FALSE(result.has_value()) << "expected: " << c.message;
      EXPECT_EQ(result.error(), c.message);
    }
  }
}

TEST(ManifestValidate, FileCountLimitCountsBaseAndPatch) {
  struct Case {
    std::size_t base;
    std::size_t patch;
    std::string_view digest;
    std::string_view message;
  };
  static constexpr Case cases[] = {
      {0, 0, "", ""},
      {100000, 0, "", ""},
      {0, 100000, "", ""},
      {60000, 40000, "", ""},
      {100001, 0, "", kTooMany},
      {0, 100001, "", kTooMany},
      {60000, 40001, "", kTooMany},
      {50001, 50000, "", kTooMany},
      {100001, 0, "x", kTooMany},  // the count is checked before any file is looked at
  };
  for (const auto& c : cases) {
    const std::string digest = c.digest.empty() ? kDigest : std::string(c.digest);
    const auto files = [&](std::size_t n) { return std::vector<ManifestFile>(n, file(1, digest)); };
    // Built one at a time: a table of ready manifests would hold a million files.
    expect_cases({{std::to_string(c.base) + " + " + std::to_string(c.patch) + " digest " + digest,
                   manifest(files(c.base), files(c.patch)), c.message}});
  }
  EXPECT_EQ(max_manifest_files, 100000u);
}

TEST(ManifestValidate, DigestForm) {
  std::string two_byte;
  for (int i = 0; i < 32; ++i) two_byte += "\xc3\xa9";
  const std::vector<ValidateCase> cases = {
      {"lower case", manifest({file(1)}, {file(2)}), ""},
      {"upper case is accepted too", manifest({file(1, kUpperDigest)}, {file(2, std::string(64, 'E'))}), ""},
      {"63 digits", manifest({file(1, std::string(63, 'a'))}), kInvalidDigest},
      {"65 digits", manifest({file(1, std::string(65, 'a'))}), kInvalidDigest},
      {"empty", manifest({file(1, "")}), kInvalidDigest},
      {"a letter g", manifest({file(1, std::string(63, 'a') + "g")}), kInvalidDigest},
      {"32 two-byte characters", manifest({file(1, two_byte)}), kInvalidDigest},
      {"bad digest in patch", manifest({file(1)}, {file(1), file(1, "zz")}), kInvalidDigest},
      {"bad digest after good files", manifest({file(1), file(1), file(1, std::string(64, ' '))}), kInvalidDigest},
  };
  expect_cases(cases);
}

TEST(ManifestValidate, TotalSizeOverflowBoundary) {
  const std::vector<ValidateCase> cases = {
      {"one file of the maximum", manifest({file(kMax)}), ""},
      {"max - 1 and 1", manifest({file(kMax - 1), file(1)}), ""},
      {"2^63 and 2^63 - 1", manifest({file(kHalf), file(kHalf - 1)}), ""},
      {"base and patch add to the maximum", manifest({file(kMax - 10)}, {file(4), file(6)}), ""},
      {"zero-size files after the maximum", manifest({file(kMax), file(0)}, {file(0)}), ""},
      {"max and 1", manifest({file(kMax), file(1)}), kOverflow},
      {"2^63 and 2^63", manifest({file(kHalf), file(kHalf)}), kOverflow},
      {"max and max", manifest({file(kMax), file(kMax)}), kOverflow},  // wraps to max - 1
      {"overflow across base and patch", manifest({file(kMax - 10)}, {file(4), file(7)}), kOverflow},
      {"wrap then more", manifest({file(kHalf), file(kHalf), file(1)}), kOverflow},
  };
  expect_cases(cases);
}

TEST(ManifestValidate, FirstFailureInWalkOrderDecides) {
  const std::vector<ValidateCase> cases = {
      // The first overflowing file decides even when a later file has a bad digest.
      {"overflow before a bad digest", manifest({file(kMax), file(1), file(0, "bad")}), kOverflow},
      {"overflow in base, bad digest in patch", manifest({file(kMax), file(1)}, {file(0, "bad")}), kOverflow},
      {"overflow in patch, bad digest later in patch", manifest({file(kMax)}, {file(1), file(0, "bad")}), kOverflow},
      // A bad digest met first decides.
      {"bad digest before the overflow", manifest({file(kMax), file(0, "bad"), file(1)}), kInvalidDigest},
      {"bad digest in base, overflow in patch", manifest({file(kMax), file(0, "bad")}, {file(1)}), kInvalidDigest},
      // On one file the digest is checked before its size is added.
      {"the overflowing file has a bad digest", manifest({file(kMax), file(1, "bad")}), kInvalidDigest},
  };
  expect_cases(cases);
}

}  // namespace
}  // namespace pelko::manifest
