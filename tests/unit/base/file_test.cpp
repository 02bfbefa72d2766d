#include "base/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <string>
#include <vector>

#include "support/planted.hpp"
#include "support/tree_fixture.hpp"

namespace pelko::base {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kind_at;
using testing::Planted;
using test::TreeFixture;

std::string outcome(const Result<void>& r) { return r ? "ok" : r.error().full_text(); }
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? "ok" : r.error().full_text();
}

class FileTest : public test::TreeFixture {
 protected:
  UniqueFd open_folder(const fs::path& folder) const {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(fd) << folder;
    return fd;
  }
  static Result<File> open_at(int dir_fd, const char* name, int flags) {
    const int fd = ::openat(dir_fd, name, flags | O_CLOEXEC, 0666);
    if (fd < 0) return fail(Error::last_os());
    return File(UniqueFd(fd));
  }
};

TEST(UniqueFdTest, ClosesWhatItOwnsOnceAndGivesItUpOnRelease) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd owner(raw);
    UniqueFd moved(std::move(owner));
    EXPECT_FALSE(owner);
    EXPECT_EQ(moved.get(), raw);
    UniqueFd assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.get(), raw);
    EXPECT_NE(::fcntl(raw, F_GETFD), -1);
  }
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed with its last owner

  raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd owner(raw);
    EXPECT_EQ(owner.release(), raw);
    EXPECT_FALSE(owner);
  }
  EXPECT_NE(::fcntl(raw, F_GETFD), -1);  // released, so still open
  ::close(raw);
}

TEST_F(FileTest, WriteReadSizeAndExecuteBits) {
  const auto dir = open_folder(install());
  {
    const auto file = open_at(dir.get(), "f", O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_TRUE(file);
    ASSERT_EQ(outcome(file->write_all(std::string_view("hello world"))), "ok");
    ASSERT_EQ(outcome(file->sync()), "ok");
    ASSERT_EQ(outcome(file->data_sync()), "ok");
    file->start_writeback(0, 0);
    EXPECT_EQ(file->size().value_or(0), 11u);
  }
  EXPECT_EQ(read_file(install() / "f"), "hello world");
  ::chmod((install() / "f").c_str(), 0640);
  {
    const auto file = open_at(dir.get(), "f", O_RDONLY);
    ASSERT_TRUE(file);
    std::array<char, 32> buf{};
    const auto n = file->read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string_view(buf.data(), *n), "hello world");
    EXPECT_EQ(file->read(buf).value_or(99), 0u);  // the end
    ASSERT_EQ(outcome(file->add_execute_bits()), "ok");
  }
  EXPECT_EQ(mode_of(install() / "f"), 0751u);

  const auto full = open_at(AT_FDCWD, "/dev/full", O_WRONLY);
  ASSERT_TRUE(full);
  EXPECT_EQ(outcome(full->write_all(std::string_view("x"))), "No space left on device (os error 28)");
}

// Readers follow a link (they never write through it) but take nothing that is not a regular file, and a
// FIFO without a writer must not stall them.
TEST_F(FileTest, WholeFileReads) {
  write_file(outside() / "twin", "linked bytes");
  write_file(install() / "plain", "plain bytes");
  const auto dir = open_folder(install());
  EXPECT_EQ(read_whole_file(install() / "plain"), "plain bytes");
  EXPECT_EQ(read_whole_file(dir.get(), "plain"), "plain bytes");
  EXPECT_EQ(read_whole_file(dir.get(), "missing"), std::nullopt);
  struct Case {
    Planted planted;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {Planted::symlink, "linked bytes"}, {Planted::hard_link, "linked bytes"}, {Planted::fifo, std::nullopt},
      {Planted::socket, std::nullopt},    {Planted::device, std::nullopt},      {Planted::folder, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::name_of(c.planted));
    const fs::path at = install() / (std::string("at-") + testing::name_of(c.planted));
    ASSERT_TRUE(testing::plant(c.planted, at, outside() / "twin"));
    EXPECT_EQ(testing::ends_within(30s, [&] { return read_whole_file(at); }), c.expected);
    EXPECT_EQ(testing::ends_within(30s, [&] { return read_whole_file(dir.get(), at.filename()); }), c.expected);
  }
}

// The steps run in their order, each only after the one before it succeeded, and a failure names its step.
TEST_F(FileTest, ReplaceDurablyRunsItsStepsInOrderAndStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    std::optional<ReplaceStep> failing;
    std::vector<std::string> steps;  // what ran
    std::string file;                // what the name holds afterwards
  };
  const Case cases[] = {
      {"all succeed", std::nullopt, {"create", "check", "rename"}, "new"},
      {"create fails", ReplaceStep::create, {"create"}, "old"},
      {"write fails", ReplaceStep::write, {"create"}, "old"},
      {"check fails", ReplaceStep::before_rename, {"create", "check"}, "old"},
      {"rename fails", ReplaceStep::rename, {"create", "check", "rename"}, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    write_file(install() / "state", "old");
    const auto dir = open_folder(install());
    std::vector<std::string> ran;
    const ReplaceSteps steps{
        .create_temporary =
            [&]() -> Result<File> {
          ran.emplace_back("create");
          if (c.failing == ReplaceStep::create) return fail_msg("no create");
          // /dev/full takes no byte: the write step fails.
          if (c.failing == ReplaceStep::write) return open_at(AT_FDCWD, "/dev/full", O_WRONLY);
          return open_at(dir.get(), "state.tmp", O_WRONLY | O_CREAT | O_TRUNC);
        },
        .before_rename =
            [&]() -> Result<void> {
          ran.emplace_back("check");
          EXPECT_EQ(read_file(install() / "state.tmp"), "new");  // whole and closed before the check
          if (c.failing == ReplaceStep::before_rename) return fail_msg("no check");
          return {};
        },
        .rename =
            [&]() -> Result<void> {
          ran.emplace_back("rename");
          if (c.failing == ReplaceStep::rename) return fail_msg("no rename");
          if (::renameat(dir.get(), "state.tmp", dir.get(), "state") != 0) return fail(Error::last_os());
          return {};
        },
    };
    const auto replaced = replace_durably(steps, "new");
    EXPECT_EQ(ran, c.steps);
    EXPECT_EQ(read_file(install() / "state"), c.file);
    if (!c.failing) {
      EXPECT_TRUE(replaced.has_value());
      continue;
    }
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().step, *c.failing);
    EXPECT_FALSE(replaced.error().error.full_text().empty());
  }
}

TEST_F(FileTest, ReplaceDurablyWithoutACheck) {
  const auto dir = open_folder(install());
  const auto replaced = replace_durably(
      {
          .create_temporary = [&] { return open_at(dir.get(), "fresh.tmp", O_WRONLY | O_CREAT | O_TRUNC); },
          .before_rename = {},
          .rename =
              [&]() -> Result<void> {
            if (::renameat(dir.get(), "fresh.tmp", dir.get(), "fresh") != 0) return fail(Error::last_os());
            return {};
          },
      },
      "");
  ASSERT_TRUE(replaced.has_value());
  EXPECT_TRUE(fs::is_regular_file(install() / "fresh"));
  EXPECT_EQ(read_file(install() / "fresh"), "");
}

// A hard link carries a write to its twin outside the tree, a FIFO stalls the open for good, a socket or a
// device is no file at all: each is refused on the open descriptor, before a byte is written or truncated.
// Refused for writing, the entry is unlinked, so that the next attempt finds the name free; the twin keeps
// its bytes. Reading removes nothing, and a folder is never removed.
TEST_F(FileTest, OnlyARegularFileWithOneLinkIsOpenedForWriting) {
  struct Case {
    Planted planted;
    OpenMode mode;
    std::string expected;
    bool unlinked;
  };
  const std::string link_text(unsafe_link_text);
  const std::string folder_text = "Is a directory (os error 21)";
  const Case cases[] = {
      {Planted::hard_link, OpenMode::create_truncate, link_text, true},
      {Planted::hard_link, OpenMode::append, link_text, true},
      {Planted::hard_link, OpenMode::read, "ok", false},  // reading through a second name changes nothing
      {Planted::fifo, OpenMode::create_truncate, link_text, true},
      {Planted::fifo, OpenMode::append, link_text, true},
      {Planted::fifo, OpenMode::read, link_text, false},
      {Planted::socket, OpenMode::create_truncate, link_text, true},
      {Planted::socket, OpenMode::append, link_text, true},
      {Planted::socket, OpenMode::read, link_text, false},
      {Planted::device, OpenMode::create_truncate, link_text, true},
      {Planted::device, OpenMode::append, link_text, true},
      {Planted::device, OpenMode::read, link_text, false},
      {Planted::symlink, OpenMode::create_truncate, link_text, true},
      {Planted::folder, OpenMode::create_truncate, folder_text, false},
      {Planted::folder, OpenMode::append, folder_text, false},
      {Planted::folder, OpenMode::read, folder_text, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(testing::name_of(c.planted)) + ", mode " + std::to_string(static_cast<int>(c.mode)));
    TearDown();
    SetUp();
    const std::string twin_bytes = "outside, not to be touched";
    write_file(outside() / "twin", twin_bytes);
    const fs::path at = install() / "data/a.pak.pelko_dl";
    if (!testing::plant(c.planted, at, outside() / "twin")) {
      ADD_FAILURE() << "cannot plant it here";
      continue;
    }
    const mode_t kind = kind_at(at);
    const auto data = open_folder(install() / "data");
    const std::string got =
        testing::ends_within(30s, [&] { return outcome(open_in_folder(data.get(), "a.pak.pelko_dl", c.mode)); });
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(read_file(outside() / "twin"), twin_bytes);
    EXPECT_EQ(kind_at(at), c.unlinked ? 0 : kind);
    if (c.unlinked) {
      EXPECT_EQ(outcome(open_in_folder(data.get(), "a.pak.pelko_dl", OpenMode::create_truncate)), "ok");
      EXPECT_EQ(read_file(outside() / "twin"), twin_bytes);
    }
  }
}

// A FIFO that someone reads: opening it for writing succeeds, so the refusal comes from the descriptor.
// Unlinking the name leaves the reader's end open, and not a byte reaches it.
TEST_F(FileTest, AFifoWithAReaderIsUnlinkedWithoutABytePassing) {
  const fs::path at = install() / "data/a.pak.pelko_dl";
  ASSERT_TRUE(testing::plant(Planted::fifo, at));
  const int reader = ::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const auto data = open_folder(install() / "data");
  EXPECT_EQ(outcome(testing::ends_within(
                30s, [&] { return open_in_folder(data.get(), "a.pak.pelko_dl", OpenMode::append); })),
            unsafe_link_text);
  EXPECT_EQ(kind_at(at), 0u);
  char byte = 0;
  EXPECT_EQ(::read(reader, &byte, 1), 0);  // the end of an empty pipe whose writer has gone
  EXPECT_NE(::fcntl(reader, F_GETFD), -1);  // still open
  ::close(reader);
}

TEST_F(FileTest, ANewFileAndAPlainOneAreOpenedAsBefore) {
  const auto dir = open_folder(install());
  write_file(install() / "plain", "0123456789");
  {
    const auto f = open_in_folder(dir.get(), "plain", OpenMode::append);
    ASSERT_TRUE(f) << outcome(f);
    ASSERT_TRUE(f->write_all(std::string_view("ab")));
  }
  EXPECT_EQ(read_file(install() / "plain"), "0123456789ab");
  ASSERT_TRUE(open_in_folder(dir.get(), "plain", OpenMode::create_truncate));
  EXPECT_EQ(read_file(install() / "plain"), "");  // emptied once the checks passed
  ASSERT_TRUE(open_in_folder(dir.get(), "new", OpenMode::create_truncate));
  EXPECT_TRUE(fs::is_regular_file(install() / "new"));
}

class CreateDirAll : public TreeFixture {};

TEST_F(CreateDirAll, CreatesOrReportsTheSystemError) {
  struct Case {
    const char* name;
    void (*setup)(const fs::path& base);
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"nested missing folders", [](const fs::path&) {}, "install/a/b/c", "ok"},
      {"existing folder", [](const fs::path& b) { fs::create_directories(b / "install/a"); }, "install/a", "ok"},
      {"trailing separator", [](const fs::path&) {}, "install/t/u/", "ok"},
      {"existing folder reached through a link",
       [](const fs::path& b) { TreeFixture::link(b / "outside", b / "install/l"); }, "install/l", "ok"},
      {"a file at the path", [](const fs::path& b) { TreeFixture::write_file(b / "install/f", "x"); }, "install/f",
       "File exists (os error 17)"},
      {"a file as an ancestor", [](const fs::path& b) { TreeFixture::write_file(b / "install/f", "x"); },
       "install/f/g/h", "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.setup(base());
    EXPECT_EQ(outcome(create_dir_all_robust(base() / c.path)), c.expected);
    if (std::string_view(c.expected) == "ok") {
      EXPECT_TRUE(fs::is_directory(base() / c.path));
    }
  }
}

TEST_F(CreateDirAll, UsesTheFileCreationMask) {
  const mode_t old = ::umask(022);
  const auto made = create_dir_all_robust(install() / "m/n");
  ::umask(old);
  ASSERT_TRUE(made);
  EXPECT_EQ(mode_of(install() / "m"), 0755u);
  EXPECT_EQ(mode_of(install() / "m/n"), 0755u);
}

}  // namespace
}  // namespace pelko::base
