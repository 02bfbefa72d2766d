#include "updater/install_dir.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tree_fixture.hpp"
#include "updater/install_tree.hpp"

namespace pelko::updater {
namespace {

namespace fs = std::filesystem;

std::string outcome(const Result<void>& r) { return r ? "ok" : r.error().full_text(); }
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? "ok" : r.error().full_text();
}

class InstallDirTest : public test::TreeFixture {
 protected:
  InstallDir open_install() {
    auto dir = InstallDir::open(install());
    EXPECT_TRUE(dir) << outcome(dir);
    return std::move(*dir);
  }
  // Replaces install/data with a link to the outside folder, as an attacker racing the checks would.
  void swap_data_for_link() {
    fs::rename(install() / "data", base() / "data.moved");
    link(outside(), install() / "data");
  }
};

TEST_F(InstallDirTest, FolderSwappedForALinkAfterTheCheckIsRefusedAtTheWrite) {
  struct Case {
    const char* name;
    std::function<std::string(const InstallDir&)> op;
  };
  const auto dest = fs::path("data/a.pak");
  const Case cases[] = {
      {"create partial",
       [&](const InstallDir& d) {
         return outcome(d.open_file(tmp_path(d.root() / dest), OpenMode::create_truncate));
       }},
      {"append partial", [&](const InstallDir& d) { return outcome(d.open_file(tmp_path(dest), OpenMode::append)); }},
      {"read", [&](const InstallDir& d) { return outcome(d.open_file(dest, OpenMode::read)); }},
      {"create folders", [&](const InstallDir& d) { return outcome(d.create_dirs("data/sub")); }},
      {"rename into it", [&](const InstallDir& d) { return outcome(d.rename("staged", dest)); }},
      {"rename out of it", [&](const InstallDir& d) { return outcome(d.rename(dest, "staged2")); }},
      {"remove", [&](const InstallDir& d) { return outcome(d.remove(dest)); }},
      {"inspect", [&](const InstallDir& d) { return outcome(d.lstat(dest)); }},
      {"sync folder", [&](const InstallDir& d) { return outcome(d.sync_dir("data")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    write_file(install() / "data/a.pak", "old");
    write_file(install() / "staged", "new");
    write_file(outside() / "a.pak", "outside");
    write_file(outside() / "a.pak.pelko_dl", "outside partial");
    const auto dir = open_install();
    ASSERT_TRUE(ensure_safe_install_path(install(), install() / dest));
    ASSERT_TRUE(ensure_safe_install_path(install(), tmp_path(install() / dest)));

    swap_data_for_link();

    EXPECT_EQ(c.op(dir), unsafe_link_text);
    EXPECT_EQ(read_file(outside() / "a.pak"), "outside");
    EXPECT_EQ(read_file(outside() / "a.pak.pelko_dl"), "outside partial");
    EXPECT_FALSE(fs::exists(outside() / "sub"));
    EXPECT_FALSE(fs::exists(install() / "staged2"));
  }
}

TEST_F(InstallDirTest, ALinkAtTheLastNameIsRefusedNotFollowed) {
  write_file(outside() / "target", "keep");
  link(outside() / "target", install() / "run.sh");
  link(outside(), install() / "folder");
  const auto dir = open_install();
  for (const auto mode : {OpenMode::read, OpenMode::create_truncate, OpenMode::append}) {
    EXPECT_EQ(outcome(dir.open_file("run.sh", mode)), unsafe_link_text);
  }
  EXPECT_EQ(outcome(dir.create_dirs("folder")), unsafe_link_text);
  EXPECT_EQ(outcome(dir.sync_dir("folder")), unsafe_link_text);
  EXPECT_EQ(dir.partial_len("run.sh"), 0u);
  ::chmod((outside() / "target").c_str(), 0644);
  dir.restore_execute_bit("run.sh");
  EXPECT_EQ(mode_of(outside() / "target"), 0644u);
  EXPECT_EQ(read_file(outside() / "target"), "keep");
}

TEST_F(InstallDirTest, PathsMustStayInsideTheTree) {
  const auto dir = open_install();
  const std::string outside_text(unsafe_outside_root_text);
  EXPECT_EQ(outcome(dir.open_file("../outside/x", OpenMode::create_truncate)), outside_text);
  EXPECT_EQ(outcome(dir.open_file("data/../../x", OpenMode::create_truncate)), outside_text);
  EXPECT_EQ(outcome(dir.open_file(outside() / "x", OpenMode::create_truncate)), outside_text);
  EXPECT_EQ(outcome(dir.create_dirs(base() / "install2")), outside_text);
  EXPECT_FALSE(fs::exists(outside() / "x"));
  EXPECT_FALSE(fs::exists(base() / "x"));
  // Absolute paths below the install folder are the same as relative ones.
  ASSERT_TRUE(dir.create_dirs(install() / "in"));
  ASSERT_TRUE(dir.open_file(install() / "./in//x", OpenMode::create_truncate));
  EXPECT_TRUE(fs::exists(install() / "in/x"));
}

TEST_F(InstallDirTest, CreateDirsMakesEveryMissingFolder) {
  const auto dir = open_install();
  ASSERT_EQ(outcome(dir.create_dirs("a/b/c")), "ok");
  EXPECT_TRUE(fs::is_directory(install() / "a/b/c"));
  EXPECT_EQ(outcome(dir.create_dirs(install() / "a/b")), "ok");
  EXPECT_EQ(outcome(dir.create_dirs("")), "ok");
  write_file(install() / "f", "x");
  EXPECT_EQ(outcome(dir.create_dirs("f/g")), "Not a directory (os error 20)");
  EXPECT_EQ(outcome(dir.open_file("missing/x", OpenMode::create_truncate)), "No such file or directory (os error 2)");
}

TEST_F(InstallDirTest, WriteAppendReadRenameRemove) {
  const auto dir = open_install();
  ASSERT_TRUE(dir.create_dirs("data"));
  {
    const auto f = dir.open_file("data/a.pak.pelko_dl", OpenMode::create_truncate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(std::string_view("hello ")));
    ASSERT_TRUE(f->sync());
  }
  EXPECT_EQ(dir.partial_len("data/a.pak.pelko_dl"), 6u);
  {
    const auto f = dir.open_file(install() / "data/a.pak.pelko_dl", OpenMode::append);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(std::string_view("world")));
    ASSERT_TRUE(f->data_sync());
    EXPECT_EQ(f->size().value_or(0), 11u);
  }
  ASSERT_EQ(outcome(dir.rename("data/a.pak.pelko_dl", "data/a.pak")), "ok");
  {
    const auto f = dir.open_file("data/a.pak", OpenMode::read);
    ASSERT_TRUE(f);
    std::array<char, 32> buf{};
    const auto n = f->read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string_view(buf.data(), *n), "hello world");
  }
  {  // create_truncate empties an existing file
    const auto f = dir.open_file("data/a.pak", OpenMode::create_truncate);
    ASSERT_TRUE(f);
  }
  EXPECT_EQ(read_file(install() / "data/a.pak"), "");
  EXPECT_EQ(outcome(dir.open_file("data/none", OpenMode::append)), "No such file or directory (os error 2)");
  EXPECT_EQ(outcome(dir.sync()), "ok");
  EXPECT_EQ(outcome(dir.sync_dir("data")), "ok");
  EXPECT_EQ(outcome(dir.sync_filesystem()), "ok");
  ASSERT_EQ(outcome(dir.remove("data/a.pak")), "ok");
  EXPECT_FALSE(fs::exists(install() / "data/a.pak"));
  EXPECT_EQ(dir.partial_len("data/a.pak"), 0u);
}

TEST_F(InstallDirTest, RestoreExecuteBitInTheTree) {
  const auto dir = open_install();
  write_file(install() / "bin/run.sh", "x");
  write_file(install() / "bin/notes.txt", "x");
  ::chmod((install() / "bin/run.sh").c_str(), 0644);
  ::chmod((install() / "bin/notes.txt").c_str(), 0644);
  dir.restore_execute_bit("bin/run.sh");
  dir.restore_execute_bit("bin/notes.txt");
  dir.restore_execute_bit("bin/missing.sh");
  EXPECT_EQ(mode_of(install() / "bin/run.sh"), 0755u);
  EXPECT_EQ(mode_of(install() / "bin/notes.txt"), 0644u);
}

TEST_F(InstallDirTest, NewFilesUseTheCreationMask) {
  const auto dir = open_install();
  const mode_t old = ::umask(022);
  const bool created = dir.open_file("f", OpenMode::create_truncate).has_value();
  ::umask(old);
  ASSERT_TRUE(created);
  EXPECT_EQ(mode_of(install() / "f"), 0644u);
}

TEST_F(InstallDirTest, OpeningAMissingInstallFolderFails) {
  EXPECT_EQ(outcome(InstallDir::open(base() / "none")), "No such file or directory (os error 2)");
  link(outside(), base() / "linked");
  EXPECT_TRUE(InstallDir::open(base() / "linked"));  // the folder itself is trusted
}

}  // namespace
}  // namespace pelko::updater
