#include "updater/version_record.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "support/planted.hpp"
#include "support/tree_fixture.hpp"
#include "updater/install_tree.hpp"

namespace pelko::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using manifest::LocalVersion;
using testing::Planted;

std::string outcome(const Result<void>& r) { return r ? "ok" : r.error().full_text(); }

constexpr std::string_view k101Bytes = "{\n  \"version\": \"1.0.1\",\n  \"base_version\": \"1.0.0\"\n}";

TEST(VersionRecordBytes, ExactFormForARelease) {
  const auto bytes = serialize_local_version({"1.0.1", "1.0.0"});
  EXPECT_EQ(bytes, k101Bytes);
  EXPECT_EQ(bytes.size(), 51u);
}

TEST(VersionRecordBytes, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/\xc3\xa9\xe2\x82\xac", "\"\x7f/\xc3\xa9\xe2\x82\xac\""},
  };
  for (const auto& c : cases) {
    const auto bytes = serialize_local_version({c.value, "b"});
    EXPECT_EQ(bytes, "{\n  \"version\": " + c.written + ",\n  \"base_version\": \"b\"\n}");
    EXPECT_EQ(parse_local_version(bytes), (LocalVersion{c.value, "b"})) << c.written;
  }
}

TEST(VersionRecordParse, UsableRecords) {
  struct Case {
    const char* name;
    std::string bytes;
    LocalVersion expected;
  };
  const Case cases[] = {
      {"as written", std::string(k101Bytes), {"1.0.1", "1.0.0"}},
      {"members reversed", R"({"base_version":"1.0.0","version":"1.0.1"})", {"1.0.1", "1.0.0"}},
      {"extra members of any kind",
       R"({"x":1,"version":"2","y":{"version":5,"base_version":[1]},"z":[{"version":null}],)"
       R"("base_version":"1","w":null})",
       {"2", "1"}},
      {"a repeated unknown member", R"({"x":1,"x":2,"version":"a","base_version":"b"})", {"a", "b"}},
      {"surrounding whitespace", " \t\r\n{\"version\":\"a\",\"base_version\":\"b\"}\n\n ", {"a", "b"}},
      {"values are not validated", R"({"version":"","base_version":"not a version"})", {"", "not a version"}},
      {"escaped key names", R"({"vers\u0069on":"a","base_version":"\u00e9"})", {"a", "\xc3\xa9"}},
      // Other members are skipped whatever valid JSON they hold, also what no machine type can represent.
      {"a number beyond a double", R"({"x":1e999,"version":"a","base_version":"b"})", {"a", "b"}},
      {"numbers beyond every type, nested",
       R"({"x":[-1e999,{"y":)" + std::string(400, '9') + R"(}],"version":"a","base_version":"b","z":1E+999999})",
       {"a", "b"}},
      {"a lone surrogate escape", R"({"x":"\ud800","version":"a","base_version":"b"})", {"a", "b"}},
      {"lone surrogates nested and as a name",
       R"({"\udc00":["\udbff\u0041",{"k":"\ude00"}],"version":"a","base_version":"b"})", {"a", "b"}},
      {"a surrogate pair", R"({"version":"\ud83d\ude00","base_version":"b"})", {"\xf0\x9f\x98\x80", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_local_version(c.bytes), c.expected) << c.name;
  }
}

TEST(VersionRecordParse, UnusableRecordsReadAsNone) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"whitespace only", " \n\t "},
      {"version is a number", R"({"version":1,"base_version":"1.0.0"})"},
      {"base_version is null", R"({"version":"1","base_version":null})"},
      {"version is an object", R"({"version":{"a":"b"},"base_version":"1"})"},
      {"version is an array", R"({"version":["1"],"base_version":"1"})"},
      {"trailing text", std::string(k101Bytes) + "x"},
      {"a second object", std::string(k101Bytes) + "{}"},
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(k101Bytes)},
      {"version twice", R"({"version":"1","base_version":"0","version":"1"})"},
      {"base_version twice", R"({"base_version":"0","version":"1","base_version":"0"})"},
      {"version twice, once escaped", R"({"version":"1","base_version":"0","vers\u0069on":"2"})"},
      {"missing base_version", R"({"version":"1"})"},
      {"missing version", R"({"base_version":"1"})"},
      {"top level is an array", R"([{"version":"1","base_version":"0"}])"},
      {"top level is a string", R"("version")"},
      {"not JSON", "version=1.0.1"},
      {"truncated", R"({"version":"1","base_version":"0")"},
      {"a comment", "/* c */{\"version\":\"1\",\"base_version\":\"0\"}"},
      {"a trailing comma", R"({"version":"1","base_version":"0",})"},
      {"invalid UTF-8 in a value", "{\"version\":\"\xff\",\"base_version\":\"0\"}"},
      {"invalid UTF-8 in an unknown member", "{\"x\":\"\xc0\xae\",\"version\":\"1\",\"base_version\":\"0\"}"},
      {"a lone surrogate escape", R"({"version":"\ud800","base_version":"0"})"},
      {"a raw control character in a string", "{\"version\":\"a\x01\",\"base_version\":\"0\"}"},
      // The text ends at its last byte, not at a NUL.
      {"NUL after the object", std::string(k101Bytes) + "\0"s},
      {"NUL and more after the object", std::string(k101Bytes) + "\0{\"version\":\"x\"}"s},
      {"white space, NUL, white space", std::string(k101Bytes) + "\n\0\n"s},
      {"NUL before the object", "\0"s + std::string(k101Bytes)},
      {"NUL inside a string", "{\"version\":\"1\0\",\"base_version\":\"0\"}"s},
      // A skipped value must still be JSON.
      {"a skipped number with a leading zero", R"({"x":01,"version":"1","base_version":"0"})"},
      {"a skipped number without digits", R"({"x":-,"version":"1","base_version":"0"})"},
      {"a skipped exponent without digits", R"({"x":1e,"version":"1","base_version":"0"})"},
      {"a skipped bad escape", R"({"x":"\x","version":"1","base_version":"0"})"},
      {"a skipped short unicode escape", R"({"x":"\u12","version":"1","base_version":"0"})"},
      {"a skipped unclosed array", R"({"x":[1,2,"version":"1","base_version":"0"})"},
      {"a skipped trailing comma", R"({"x":[1,],"version":"1","base_version":"0"})"},
      {"a skipped bare word", R"({"x":nul,"version":"1","base_version":"0"})"},
      {"a skipped raw control character", "{\"x\":\"\t\",\"version\":\"1\",\"base_version\":\"0\"}"},
      {"a name without a colon", R"({"x" 1,"version":"1","base_version":"0"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_local_version(c.bytes), std::nullopt) << c.name;
  }
}

class VersionRecordFiles : public test::TreeFixture {
 protected:
  fs::path record() const { return install() / "version.json"; }
  fs::path tmp() const { return install() / "version.json.pelko_tmp"; }
};

TEST_F(VersionRecordFiles, WriteThenReadRoundTrip) {
  ASSERT_EQ(outcome(write_version_file_atomic(install(), {"1.0.1", "1.0.0"})), "ok");
  EXPECT_EQ(read_file(record()), k101Bytes);
  EXPECT_FALSE(fs::exists(tmp()));
  EXPECT_EQ(read_local(install()), (LocalVersion{"1.0.1", "1.0.0"}));

  // A second write replaces the record whole.
  ASSERT_EQ(outcome(write_version_file_atomic(install(), {"1.0.2", "1.0.0"})), "ok");
  EXPECT_EQ(read_local(install()), (LocalVersion{"1.0.2", "1.0.0"}));
  EXPECT_EQ(outcome(sync_install_directory(install())), "ok");
}

TEST_F(VersionRecordFiles, TheInstallDirFormsDoTheSame) {
  auto dir = InstallDir::open(install());
  ASSERT_TRUE(dir);
  ASSERT_EQ(outcome(write_version_file_atomic(*dir, {"3.0.0", "2.0.0"})), "ok");
  EXPECT_EQ(read_local(*dir), (LocalVersion{"3.0.0", "2.0.0"}));
  EXPECT_EQ(outcome(sync_install_directory(*dir)), "ok");
}

TEST_F(VersionRecordFiles, ReadingProblemsGiveNone) {
  EXPECT_EQ(read_local(install()), std::nullopt);           // no record
  EXPECT_EQ(read_local(base() / "missing"), std::nullopt);  // no folder
  fs::create_directories(record());
  EXPECT_EQ(read_local(install()), std::nullopt);  // a folder in its place
  fs::remove(record());
  write_file(record(), "{\"version\":\"\xff\xfe\",\"base_version\":\"1\"}");
  EXPECT_EQ(read_local(install()), std::nullopt);
}

TEST_F(VersionRecordFiles, TheReaderFollowsALinkTheWriterRefuses) {
  write_file(outside() / "version.json", std::string(k101Bytes));
  link(outside() / "version.json", record());
  EXPECT_EQ(read_local(install()), (LocalVersion{"1.0.1", "1.0.0"}));

  EXPECT_EQ(outcome(write_version_file_atomic(install(), {"9.9.9", "9.9.9"})), unsafe_link_text);
  EXPECT_EQ(read_file(outside() / "version.json"), k101Bytes);
  EXPECT_TRUE(is_link(record()));
  EXPECT_FALSE(fs::exists(tmp()));  // refused before anything was created
}

TEST_F(VersionRecordFiles, LeftoverTemporaryFile) {
  write_file(tmp(), std::string(200, 'x'));
  ASSERT_EQ(outcome(write_version_file_atomic(install(), {"1.0.1", "1.0.0"})), "ok");
  EXPECT_EQ(read_file(record()), k101Bytes);  // truncated and reused

  fs::remove(record());
  write_file(outside() / "victim", "keep");
  link(outside() / "victim", tmp());
  EXPECT_EQ(outcome(write_version_file_atomic(install(), {"1.0.1", "1.0.0"})), unsafe_link_text);
  EXPECT_EQ(read_file(outside() / "victim"), "keep");
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(VersionRecordFiles, InstallFolderThatIsALinkIsTrusted) {
  link(outside(), base() / "linked");
  ASSERT_EQ(outcome(write_version_file_atomic(base() / "linked", {"1.0.1", "1.0.0"})), "ok");
  EXPECT_EQ(read_file(outside() / "version.json"), k101Bytes);
}

TEST_F(VersionRecordFiles, StepFailuresCarryTheirContext) {
  struct Case {
    const char* name;
    void (*setup)(const fs::path& install);
    const char* expected;
  };
  const Case cases[] = {
      {"a folder at the temporary name",
       [](const fs::path& i) { fs::create_directories(i / "version.json.pelko_tmp"); },
       "create temporary version file: Is a directory (os error 21)"},
      {"a folder holding a file at the record's name",
       [](const fs::path& i) { write_file(i / "version.json/keep", "x"); },
       "replace version.json: Is a directory (os error 21)"},
      {"a file in place of the install folder",
       [](const fs::path& i) {
         fs::remove_all(i);
         write_file(i, "x");
       },
       "inspect install tree: Not a directory (os error 20)"},
      {"no install folder", [](const fs::path& i) { fs::remove_all(i); },
       "create temporary version file: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.setup(install());
    EXPECT_EQ(outcome(write_version_file_atomic(install(), {"1.0.1", "1.0.0"})), c.expected);
  }
}

// A folder at the temporary name may hold someone's files: it is not removed, so every write fails alike.
TEST_F(VersionRecordFiles, AFolderAtTheTemporaryNameStays) {
  write_file(tmp() / "keep", "x");
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(outcome(write_version_file_atomic(install(), {"1.0.1", "1.0.0"})),
              "create temporary version file: Is a directory (os error 21)");
    EXPECT_EQ(read_file(tmp() / "keep"), "x");
  }
}

TEST_F(VersionRecordFiles, FailedWriteLeavesTheRecordAsItWas) {
  // A full file system under the install folder: the write step fails, the old record stays.
  const testing::SmallTmpfs full(install());
  if (!full.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root and the right to mount)";
  ASSERT_TRUE(write_version_file_atomic(install(), {"1.0.0", "1.0.0"}));
  ASSERT_TRUE(full.fill());
  EXPECT_EQ(outcome(write_version_file_atomic(install(), {"1.0.1", "1.0.0"})),
            "write temporary version file: No space left on device (os error 28)");
  EXPECT_EQ(read_local(install()), (LocalVersion{"1.0.0", "1.0.0"}));
}

// A hard link or a special file at the temporary name passes the check by path names; the open refuses it
// on its descriptor, before a byte is written. A device node there would swallow the record. The refused
// entry is unlinked, so the next write goes through; the twin keeps its bytes.
TEST_F(VersionRecordFiles, WhatCannotBeTheTemporaryFileIsRefusedThenUnlinked) {
  for (const Planted p : {Planted::hard_link, Planted::fifo, Planted::socket, Planted::device}) {
    SCOPED_TRACE(testing::name_of(p));
    TearDown();
    SetUp();
    const std::string twin_bytes = "outside, byte for byte";
    write_file(outside() / "twin", twin_bytes);
    ASSERT_TRUE(write_version_file_atomic(install(), {"1.0.0", "1.0.0"}));
    ASSERT_TRUE(testing::plant(p, tmp(), outside() / "twin"));
    const auto written =
        testing::ends_within(30s, [&] { return write_version_file_atomic(install(), {"1.0.1", "1.0.0"}); });
    EXPECT_EQ(outcome(written), unsafe_link_text);
    EXPECT_EQ(read_file(outside() / "twin"), twin_bytes);
    EXPECT_EQ(read_file(record()), serialize_local_version({"1.0.0", "1.0.0"}));
    EXPECT_EQ(testing::kind_at(tmp()), 0u);
    ASSERT_EQ(outcome(write_version_file_atomic(install(), {"1.0.1", "1.0.0"})), "ok");
    EXPECT_EQ(read_local(install()), (LocalVersion{"1.0.1", "1.0.0"}));
    EXPECT_EQ(read_file(outside() / "twin"), twin_bytes);
  }
}

// The reader follows a link at the record's name but takes only a regular file, and a FIFO there must not
// stall the check, local_info or the start of a download run.
TEST_F(VersionRecordFiles, TheReaderTakesOnlyARegularFileAndNeverWaits) {
  write_file(outside() / "version.json", std::string(k101Bytes));
  for (const Planted p : {Planted::hard_link, Planted::fifo, Planted::socket, Planted::device}) {
    SCOPED_TRACE(testing::name_of(p));
    fs::remove(record());
    ASSERT_TRUE(testing::plant(p, record(), outside() / "version.json"));
    const auto read = testing::ends_within(30s, [&] { return read_local(install()); });
    EXPECT_EQ(read, p == Planted::hard_link ? std::optional(LocalVersion{"1.0.1", "1.0.0"}) : std::nullopt);
  }
  // The writer replaces whatever sits there.
  ASSERT_EQ(outcome(write_version_file_atomic(install(), {"1.0.2", "1.0.0"})), "ok");
  EXPECT_EQ(read_local(install()), (LocalVersion{"1.0.2", "1.0.0"}));
}

TEST_F(VersionRecordFiles, SyncFailureText) {
  EXPECT_EQ(outcome(sync_install_directory(base() / "missing")),
            "sync install directory: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace pelko::updater
