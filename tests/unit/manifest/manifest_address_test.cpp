// Object addresses on the content-delivery origin and destination paths inside an install folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "manifest/manifest.hpp"

namespace pelko::manifest {
namespace {

constexpr std::string_view origin = "https://cdn.pelko.game";

ManifestFile file_at(std::string path) {
  auto parsed = ManifestPath::parse(std::move(path));
  EXPECT_TRUE(parsed.has_value()) << parsed.error();
  return ManifestFile{std::move(*parsed), std::string(64, 'a'), 1};
}

struct EncodingCase {
  std::string_view path;
  std::string_view expected_tail;  // after origin + "/client/linux/patch/1.0.1/"
};

TEST(ObjectUrl, EncodesTheCharactersAUrlPathMayNotHoldAndCopiesTheRest) {
  const EncodingCase cases[] = {
      {"data/file one.bin", "data/file%20one.bin"},
      {"data/a#b.bin", "data/a%23b.bin"},
      {"100%.bin", "100%25.bin"},
      {"quote`d.bin", "quote%60d.bin"},
      {"{braced}.bin", "%7Bbraced%7D.bin"},
      {"caf\u00e9/x.bin", "caf%C3%A9/x.bin"},
      {"\u65e5\u672c.bin", "%E6%97%A5%E6%9C%AC.bin"},
      {"\U0001F600.bin", "%F0%9F%98%80.bin"},
      {"a&b+c;d=e.bin", "a&b+c;d=e.bin"},
      {"[x]^y~z@w.bin", "[x]^y~z@w.bin"},
      {"A-Z_a.z'!$(),0-9.bin", "A-Z_a.z'!$(),0-9.bin"},
      {"deep/er/still/deeper/f.bin", "deep/er/still/deeper/f.bin"},
  };
  for (const auto& c : cases) {
    const auto url = file_at(std::string(c.path)).object_url(origin, "patch", "1.0.1");
    ASSERT_TRUE(url.has_value()) << c.path;
    EXPECT_EQ(*url, "https://cdn.pelko.game/client/linux/patch/1.0.1/" + std::string(c.expected_tail)) << c.path;
  }
}

TEST(ObjectUrl, BaseObjectsUseTheBaseSegmentAndTheGivenRelease) {
  const auto url = file_at("bin/game").object_url(origin, "base", "1.0.0");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(*url, "https://cdn.pelko.game/client/linux/base/1.0.0/bin/game");
}

struct SegmentCase {
  std::string_view name;
  std::string_view segment;
  std::string_view expected;  // the URL after "https://h/"
};

// Segments that validated manifests never hold still get the one encoding rule, so nothing reaches the path
// verbatim that could change what the address means.
TEST(CdnBaseSegments, DropsTabsAndNewlinesSkipsDotSegmentsAndEncodesTheRest) {
  using namespace std::string_view_literals;
  const SegmentCase cases[] = {
      {"tab, line feed, carriage return dropped", "a\tb\nc\rd", "a/abcd/z"},
      {"dot skipped", ".", "a/z"},
      {"dot-dot skipped", "..", "a/z"},
      {"dot after dropping a tab is skipped too", ".\t.", "a/z"},
      {"three dots kept", "...", "a/.../z"},
      {"empty segment kept", "", "a//z"},
      {"controls", "\x01\x1f", "a/%01%1F/z"},
      {"nul", "\0x"sv, "a/%00x/z"},
      {"delete", "\x7f", "a/%7F/z"},
      {"slash inside a segment", "x/y", "a/x%2Fy/z"},
      {"quotation, angle brackets, question, backslash", "\"<>?\\", "a/%22%3C%3E%3F%5C/z"},
      {"raw high bytes", "\xff\x80", "a/%FF%80/z"},
  };
  const auto base = CdnBase::parse("https://h");
  ASSERT_TRUE(base.has_value());
  for (const auto& c : cases) {
    EXPECT_EQ(base->with_segments({"a", c.segment, "z"}, ""), "https://h/" + std::string(c.expected) + "/")
        << c.name;
  }
}

TEST(CdnBaseSegments, PathPiecesFollowTheSegmentsInOrder) {
  const auto base = CdnBase::parse("https://h");
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base->with_segments({"s1", "s2"}, "p1/p2/p3"), "https://h/s1/s2/p1/p2/p3");
  // An empty piece stays an empty segment; after the root path no extra '/' is added.
  EXPECT_EQ(base->with_segments({}, "a//b"), "https://h/a//b");
  EXPECT_EQ(base->with_segments({"", "x"}, "y"), "https://h/x/y");
}

struct OriginCase {
  std::string_view origin;
  std::string_view serialised;
  std::string_view first_object;  // the URL of object "f" in base 1.0.0
};

TEST(CdnBaseParse, SerialisesOriginsAsTheUrlStandardDoes) {
  const OriginCase cases[] = {
      {"https://cdn.pelko.game", "https://cdn.pelko.game/", "https://cdn.pelko.game/client/linux/base/1.0.0/f"},
      {"https://cdn.pelko.game/", "https://cdn.pelko.game/", "https://cdn.pelko.game/client/linux/base/1.0.0/f"},
      {"HTTPS://CDN.Pelko.GAME", "https://cdn.pelko.game/", "https://cdn.pelko.game/client/linux/base/1.0.0/f"},
      {"https://cdn.pelko.game:443", "https://cdn.pelko.game/", "https://cdn.pelko.game/client/linux/base/1.0.0/f"},
      {"https://cdn.pelko.game:0443", "https://cdn.pelko.game/", "https://cdn.pelko.game/client/linux/base/1.0.0/f"},
      {"https://cdn.pelko.game:", "https://cdn.pelko.game/", "https://cdn.pelko.game/client/linux/base/1.0.0/f"},
      {"https://cdn.pelko.game:8443", "https://cdn.pelko.game:8443/", "https://cdn.pelko.game:8443/client/linux/base/1.0.0/f"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/", "http://127.0.0.1:8080/client/linux/base/1.0.0/f"},
      {"http://localhost:80", "http://localhost/", "http://localhost/client/linux/base/1.0.0/f"},
      {"http://[::1]:9000", "http://[::1]:9000/", "http://[::1]:9000/client/linux/base/1.0.0/f"},
      {"  https://cdn.pelko.game\n ", "https://cdn.pelko.game/", "https://cdn.pelko.game/client/linux/base/1.0.0/f"},
      {"https://cdn.pe\tlko.game", "https://cdn.pelko.game/", "https://cdn.pelko.game/client/linux/base/1.0.0/f"},
      // Other schemes keep the host's case and an empty path; the first segment brings its own '/'.
      {"store://Host", "store://Host", "store://Host/client/linux/base/1.0.0/f"},
      {"store://Host/", "store://Host/", "store://Host/client/linux/base/1.0.0/f"},
  };
  for (const auto& c : cases) {
    const auto base = CdnBase::parse(c.origin);
    ASSERT_TRUE(base.has_value()) << c.origin << ": " << base.error().full_text();
    EXPECT_EQ(base->str(), c.serialised) << c.origin;
    const auto url = file_at("f").object_url(c.origin, "base", "1.0.0");
    ASSERT_TRUE(url.has_value()) << c.origin;
    EXPECT_EQ(*url, c.first_object) << c.origin;
  }
}

struct RefusedOrigin {
  std::string_view origin;
  std::string_view text;
};

TEST(CdnBaseParse, RefusesOriginsThatCannotCarryObjectPaths) {
  constexpr std::string_view absolute = "the CDN base must be an absolute URL";
  constexpr std::string_view segments = "the CDN base must support path segments";
  const RefusedOrigin cases[] = {
      {"", absolute},
      {"cdn.pelko.game", absolute},
      {"/client/linux", absolute},
      {"//cdn.pelko.game", absolute},
      {"1https://cdn.pelko.game", absolute},
      {"https://", absolute},
      {"https://cdn.pelko.game:65536", absolute},
      {"https://cdn.pelko.game:44x", absolute},
      {"https://cdn pelko.game", absolute},
      {"https://:443", absolute},
      {"https://[]", absolute},
      {"https://[::1", absolute},
      {"mailto:support@pelko.game", segments},
      {"data:text/plain,x", segments},
      // Forms our build settings never use are refused rather than half-parsed.
      {"https://cdn.pelko.game/game", absolute},
      {"https://cdn.pelko.game?x=1", absolute},
      {"https://user@cdn.pelko.game", absolute},
      {"https://caf\u00e9.example", absolute},
  };
  for (const auto& c : cases) {
    const auto url = file_at("f").object_url(c.origin, "base", "1.0.0");
    ASSERT_FALSE(url.has_value()) << c.origin << " gave " << *url;
    EXPECT_EQ(url.error().full_text(), c.text) << c.origin;
  }
}

struct JoinCase {
  std::string_view install_dir;
  std::string_view path;
  std::string_view expected;
};

TEST(JoinUnder, AppendsEachPieceAsOneComponent) {
  const JoinCase cases[] = {
      {"/games/pelko", "a.bin", "/games/pelko/a.bin"},
      {"/games/pelko", "data/sub/a.bin", "/games/pelko/data/sub/a.bin"},
      {"/games/pelko/", "data/a.bin", "/games/pelko/data/a.bin"},
      {"/games/pelko/Experimental", "data/file one#1.bin", "/games/pelko/Experimental/data/file one#1.bin"},
      {"relative/install", "caf\u00e9/%20.bin", "relative/install/caf\u00e9/%20.bin"},
  };
  for (const auto& c : cases) {
    const auto dest = file_at(std::string(c.path)).path.join_under(std::filesystem::path(c.install_dir));
    EXPECT_EQ(dest.native(), c.expected) << c.path;
    // Every piece is one component below the install folder.
    const auto rel = dest.lexically_relative(std::filesystem::path(c.install_dir));
    EXPECT_EQ(rel.generic_string(), c.path) << c.path;
  }
}

}  // namespace
}  // namespace pelko::manifest
