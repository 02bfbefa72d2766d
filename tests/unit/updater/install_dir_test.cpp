#include "updater/install_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "support/planted.hpp"
#include "support/tree_fixture.hpp"
#include "updater/install_tree.hpp"

namespace pelko::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kind_at;
using testing::Planted;
using base::OpenMode;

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
    if (!is_link(install() / "run.sh")) link(outside() / "target", install() / "run.sh");
    EXPECT_EQ(outcome(dir.open_file("run.sh", mode)), unsafe_link_text);
    EXPECT_EQ(is_link(install() / "run.sh"), mode == OpenMode::read);  // a write unlinks what refused it
  }
  link(outside() / "target", install() / "run.sh");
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

class ReplaceFileTest : public InstallDirTest {
 protected:
  static constexpr ReplaceContexts contexts{.create = "create", .write = "write", .sync = "sync", .rename = "rename"};
};

TEST_F(ReplaceFileTest, ReplacesTheNameWholeThroughTheTemporaryFile) {
  const auto dir = open_install();
  write_file(install() / "state.json", "old");
  write_file(install() / "state.json.tmp", std::string(100, 'x'));  // a leftover is emptied and reused
  ASSERT_EQ(outcome(replace_file(dir, "state.json", "state.json.tmp", "new", contexts)), "ok");
  EXPECT_EQ(read_file(install() / "state.json"), "new");
  EXPECT_FALSE(fs::exists(install() / "state.json.tmp"));
  ASSERT_EQ(outcome(replace_file(dir, "fresh.json", "fresh.json.tmp", "")), "ok");
  EXPECT_TRUE(fs::is_regular_file(install() / "fresh.json"));
}

// The rename replaces what sits at the name, a link included; what the link led to keeps its bytes.
TEST_F(ReplaceFileTest, ALinkAtTheNameIsReplacedNotFollowed) {
  for (const Planted p : {Planted::symlink, Planted::hard_link, Planted::fifo, Planted::socket}) {
    SCOPED_TRACE(testing::name_of(p));
    TearDown();
    SetUp();
    write_file(outside() / "twin", "keep");
    ASSERT_TRUE(testing::plant(p, install() / "state.json", outside() / "twin"));
    const auto dir = open_install();
    const auto replaced =
        testing::ends_within(30s, [&] { return replace_file(dir, "state.json", "state.json.tmp", "new"); });
    ASSERT_EQ(outcome(replaced), "ok");
    EXPECT_EQ(kind_at(install() / "state.json"), S_IFREG);
    EXPECT_EQ(read_file(install() / "state.json"), "new");
    EXPECT_EQ(read_file(outside() / "twin"), "keep");
  }
}

// Refused at the temporary name, what sits there is unlinked and the next replace goes through; a folder
// stays and keeps refusing with the system's text.
TEST_F(ReplaceFileTest, WhatCannotBeTheTemporaryFileRefusesTheWrite) {
  struct Case {
    Planted planted;
    std::string expected;
  };
  const Case cases[] = {
      {Planted::symlink, std::string(unsafe_link_text)},   {Planted::hard_link, std::string(unsafe_link_text)},
      {Planted::fifo, std::string(unsafe_link_text)},      {Planted::socket, std::string(unsafe_link_text)},
      {Planted::device, std::string(unsafe_link_text)},    {Planted::folder, "create: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::name_of(c.planted));
    TearDown();
    SetUp();
    write_file(outside() / "twin", "keep");
    write_file(install() / "state.json", "old");
    const fs::path tmp = install() / "state.json.tmp";
    ASSERT_TRUE(testing::plant(c.planted, tmp, outside() / "twin"));
    const mode_t kind = kind_at(tmp);
    const auto dir = open_install();
    EXPECT_EQ(outcome(testing::ends_within(
                  30s, [&] { return replace_file(dir, "state.json", "state.json.tmp", "new", contexts); })),
              c.expected);
    EXPECT_EQ(read_file(install() / "state.json"), "old");
    EXPECT_EQ(read_file(outside() / "twin"), "keep");
    const bool folder = c.planted == Planted::folder;
    EXPECT_EQ(kind_at(tmp), folder ? kind : 0);

    EXPECT_EQ(outcome(replace_file(dir, "state.json", "state.json.tmp", "new", contexts)),
              folder ? c.expected : "ok");
    EXPECT_EQ(read_file(install() / "state.json"), folder ? "old" : "new");
    EXPECT_EQ(read_file(outside() / "twin"), "keep");
  }
}

TEST_F(ReplaceFileTest, AFullFileSystemLeavesThePreviousFileWhole) {
  const testing::SmallTmpfs fs_(install());
  if (!fs_.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root and the right to mount)";
  const auto dir = open_install();
  ASSERT_EQ(outcome(replace_file(dir, "state.json", "state.json.tmp", "previous")), "ok");
  ASSERT_TRUE(fs_.fill());
  EXPECT_EQ(outcome(replace_file(dir, "state.json", "state.json.tmp", std::string(10000, 'n'), contexts)),
            "write: No space left on device (os error 28)");
  EXPECT_EQ(read_file(install() / "state.json"), "previous");
}

TEST_F(ReplaceFileTest, ACheckBeforeTheRenameCanStopIt) {
  const auto dir = open_install();
  write_file(install() / "state.json", "old");
  const auto refused = replace_file(dir, "state.json", "state.json.tmp", "new", contexts,
                                    [] { return Result<void>(fail_msg("not now")); });
  EXPECT_EQ(outcome(refused), "not now");
  EXPECT_EQ(read_file(install() / "state.json"), "old");
  EXPECT_EQ(read_file(install() / "state.json.tmp"), "new");
  write_file(install() / "folder/keep", "x");
  EXPECT_EQ(outcome(replace_file(dir, "folder", "state.json.tmp", "new", contexts)),
            "rename: Is a directory (os error 21)");
}

// The working folder for one scope.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& to) : before_(fs::current_path()) { fs::current_path(to); }
  ~WorkingFolder() { fs::current_path(before_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path before_;
};

// A relative install folder is taken against the working folder when it is opened: paths joined under
// `root()` then land in it once, not in a copy of its name below it.
TEST_F(InstallDirTest, ARelativeInstallFolderBecomesAbsoluteWhenOpened) {
  struct Case {
    const char* given;
    fs::path expected;  // below base()
  };
  const Case cases[] = {
      {"install", "install"},
      {"./install/", "install"},
      {"install/./data", "install/data"},
      {"outside/../install", "outside/../install"},  // ".." stays: the name before it may be a link
  };
  fs::create_directories(install() / "data");
  const WorkingFolder cwd(base());
  const fs::path here = fs::current_path();  // base() as the system spells it
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const auto dir = InstallDir::open(c.given);
    ASSERT_TRUE(dir) << outcome(dir);
    EXPECT_EQ(dir->root(), here / c.expected);
    const fs::path object = dir->root() / "sub/x.bin";
    ASSERT_EQ(outcome(dir->create_dirs(object.parent_path())), "ok");
    ASSERT_EQ(outcome(dir->open_file(object, OpenMode::create_truncate)), "ok");
    ASSERT_EQ(outcome(replace_file(*dir, "record", "record.tmp", "r")), "ok");
    EXPECT_TRUE(fs::is_regular_file(base() / c.given / "sub/x.bin"));
    EXPECT_EQ(read_file(base() / c.given / "record"), "r");
    EXPECT_FALSE(fs::exists(base() / c.given / c.given));
    fs::remove_all(base() / c.given / "sub");
  }
}

TEST_F(InstallDirTest, OpeningAMissingInstallFolderFails) {
  EXPECT_EQ(outcome(InstallDir::open(base() / "none")), "No such file or directory (os error 2)");
  link(outside(), base() / "linked");
  EXPECT_TRUE(InstallDir::open(base() / "linked"));  // the folder itself is trusted
}

}  // namespace
}  // namespace pelko::updater
