#include "updater/install_tree.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/tree_fixture.hpp"

namespace pelko::updater {
namespace {

namespace fs = std::filesystem;
using test::TreeFixture;

std::string outcome(const Result<void>& r) { return r ? "ok" : r.error().full_text(); }

// Each case builds its tree under the scratch folder, then checks `path` against `install` (both relative
// to the scratch folder). "ok" means success, otherwise the full error text.
struct LinkCase {
  const char* name;
  void (*setup)(const fs::path& base);
  const char* install;
  const char* path;
  const char* expected;
};

const std::string kLink(unsafe_link_text);
const std::string kOutside(unsafe_outside_root_text);

const LinkCase kLinkCases[] = {
    {"parent folder is a link",
     [](const fs::path& b) { TreeFixture::link(b / "outside", b / "install/data"); }, "install",
     "install/data/a.pak", kLink.c_str()},
    {"destination is a link",
     [](const fs::path& b) {
       TreeFixture::write_file(b / "outside/a.pak", "x");
       TreeFixture::link(b / "outside/a.pak", b / "install/data/a.pak");
     },
     "install", "install/data/a.pak", kLink.c_str()},
    {"dangling link at the destination",
     [](const fs::path& b) { TreeFixture::link(b / "outside/none", b / "install/a.pak"); }, "install",
     "install/a.pak", kLink.c_str()},
    {"partial file is a link",
     [](const fs::path& b) {
       TreeFixture::write_file(b / "install/data/a.pak", "x");
       TreeFixture::link(b / "outside/p", b / "install/data/a.pak.pelko_dl");
     },
     "install", "install/data/a.pak.pelko_dl", kLink.c_str()},
    {"link deep in the tree",
     [](const fs::path& b) {
       fs::create_directories(b / "install/a/b");
       TreeFixture::link(b / "outside", b / "install/a/b/c");
     },
     "install", "install/a/b/c/d/e.pak", kLink.c_str()},
    {"missing folders", [](const fs::path&) {}, "install", "install/new/deeper/a.pak", "ok"},
    {"existing regular tree",
     [](const fs::path& b) { TreeFixture::write_file(b / "install/data/a.pak", "x"); }, "install",
     "install/data/a.pak", "ok"},
    {"install folder is itself a link",
     [](const fs::path& b) {
       TreeFixture::write_file(b / "outside/data/a.pak", "x");
       TreeFixture::link(b / "outside", b / "linked");
     },
     "linked", "linked/data/a.pak", "ok"},
    {"install folder lies under a link",
     [](const fs::path& b) {
       fs::create_directories(b / "outside/game/data");
       TreeFixture::link(b / "outside", b / "up");
     },
     "up/game", "up/game/data/a.pak", "ok"},
    {"path equal to the install folder", [](const fs::path&) {}, "install", "install", "ok"},
    {"path outside the install folder", [](const fs::path&) {}, "install", "outside/a.pak", kOutside.c_str()},
    {"sibling whose name begins with the install folder's",
     [](const fs::path& b) { fs::create_directories(b / "install2"); }, "install", "install2/a.pak",
     kOutside.c_str()},
    {"parent of the install folder", [](const fs::path&) {}, "install", "", kOutside.c_str()},
    {"dot components and repeated separators are ignored",
     [](const fs::path& b) { TreeFixture::link(b / "outside", b / "install/data"); }, "install/.",
     "install//./data///a.pak", kLink.c_str()},
    {"trailing separator on the install folder", [](const fs::path&) {}, "install/", "install/a.pak", "ok"},
    {"a file where a folder is needed",
     [](const fs::path& b) { TreeFixture::write_file(b / "install/data", "x"); }, "install", "install/data/a.pak",
     "inspect install tree: Not a directory (os error 20)"},
    {"special files pass",
     [](const fs::path& b) { ASSERT_EQ(::mkfifo((b / "install/pipe").c_str(), 0644), 0); }, "install",
     "install/pipe", "ok"},
};

class LinkCheck : public TreeFixture {};

TEST_F(LinkCheck, Table) {
  for (const auto& c : kLinkCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.setup(base());
    const fs::path path = std::string_view(c.path).empty() ? base() : base() / c.path;
    EXPECT_EQ(outcome(ensure_safe_install_path(base() / c.install, path)), c.expected);
  }
}

TEST_F(LinkCheck, UnsafeTextsAreWholeErrorsWithoutContext) {
  link(outside(), install() / "data");
  const auto r = ensure_safe_install_path(install(), install() / "data/a.pak");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().frames().size(), 1u);
  EXPECT_TRUE(is_unsafe_install_error(r.error()));
  EXPECT_FALSE(is_unsafe_install_error(r.error().context("outer")));
}

TEST(NeedsExecuteBit, Names) {
  struct Case {
    const char* path;
    bool expected;
  };
  const Case cases[] = {
      {"run.sh", true},
      {".sh", true},
      {"bin/tools/setup.sh", true},
      {"Binaries/Linux/PelkoClient-Linux-Shipping", true},
      {"PelkoServer-Linux-Shipping", true},
      {"crashpad_handler", true},
      {"dir/run.sh/", true},
      {"RUN.SH", false},
      {"run.sh.bak", false},
      {"sh", false},
      {"PelkoClient-Linux-Shipping.debug", false},
      {"pelkoclient-linux-shipping", false},
      {"run.sh/..", false},
      {"/", false},
      {"", false},
      {"a/\xff\xfe.sh", false},
      {"\xc0\xae.sh", false},
      {"sh.sh/plain.txt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(needs_execute_bit(c.path), c.expected) << c.path;
  }
}

class ExecuteBit : public TreeFixture {};

TEST_F(ExecuteBit, AddsExecuteBitsOnlyToNamesThatNeedThem) {
  struct Case {
    const char* name;
    mode_t before;
    mode_t after;
  };
  const Case cases[] = {
      {"run.sh", 0644, 0755},
      {"crashpad_handler", 0600, 0711},
      {"PelkoClient-Linux-Shipping", 0755, 0755},
      {"readme.txt", 0644, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = install() / c.name;
    write_file(p, "x");
    ASSERT_EQ(::chmod(p.c_str(), c.before), 0);
    restore_execute_bit(p);
    EXPECT_EQ(mode_of(p), c.after);
  }
}

TEST_F(ExecuteBit, FollowsALinkAndIgnoresAMissingFile) {
  write_file(outside() / "target", "x");
  ASSERT_EQ(::chmod((outside() / "target").c_str(), 0644), 0);
  link(outside() / "target", install() / "start.sh");
  restore_execute_bit(install() / "start.sh");
  EXPECT_EQ(mode_of(outside() / "target"), 0755u);

  restore_execute_bit(install() / "missing.sh");
  EXPECT_FALSE(fs::exists(install() / "missing.sh"));
}

TEST(TmpPath, AppendsToTheLastName) {
  EXPECT_EQ(tmp_path("data/a.pak"), fs::path("data/a.pak.pelko_dl"));
  EXPECT_EQ(tmp_path("/g/install/x"), fs::path("/g/install/x.pelko_dl"));
  EXPECT_EQ(tmp_path("a"), fs::path("a.pelko_dl"));
  EXPECT_EQ(tmp_path("a").filename(), fs::path("a.pelko_dl"));
}

class PartialLen : public TreeFixture {};

TEST_F(PartialLen, LengthOrZero) {
  write_file(install() / "a.pelko_dl", "12345");
  write_file(outside() / "t", "123");
  link(outside() / "t", install() / "b.pelko_dl");
  EXPECT_EQ(partial_len(install() / "a.pelko_dl"), 5u);
  EXPECT_EQ(partial_len(install() / "b.pelko_dl"), 3u);
  EXPECT_EQ(partial_len(install() / "missing.pelko_dl"), 0u);
  write_file(install() / "file", "x");
  EXPECT_EQ(partial_len(install() / "file/under"), 0u);
}

}  // namespace
}  // namespace pelko::updater
