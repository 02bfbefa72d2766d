#include <gtest/gtest.h>


#include "channel/channel.hpp"
#include "core/locations.hpp"
#include "support/planted.hpp"
#include "support/tree_fixture.hpp"

namespace pelko::core {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

using channel::LauncherSettings;

class StateFiles : public test::TreeFixture {
 protected:
  std::filesystem::path root() const { return base() / "data" / "Pelko"; }
  std::filesystem::path settings_file() const { return root() / "launcher-settings.json"; }
  std::filesystem::path id_file() const { return root() / "install-id.json"; }
};

// Most rows hold a true that a looser reader would find; only the exact form may give it.
TEST_F(StateFiles, SettingsReadingTable) {
  struct Case {
    const char* name;
    std::string bytes;
    bool expected;
  };
  const Case cases[] = {
      {"true", R"({"experimental":true})", true},
      {"false", R"({"experimental":false})", false},
      {"surrounding white space", " \t\r\n{ \"experimental\" : true }\r\n\t ", true},
      {"extra keys of any kind", R"({"a":[1,{"experimental":false}],"experimental":true,"b":null,"c":{"d":"e"}})",
       true},
      {"extra keys after", R"({"experimental":true,"experimental_x":"no"})", true},
      {"string value", R"({"experimental":"true"})", false},
      {"number value", R"({"experimental":1})", false},
      {"null value", R"({"experimental":null})", false},
      {"object value", R"({"experimental":{"v":true}})", false},
      {"array value", R"({"experimental":[true]})", false},
      {"repeated key", R"({"experimental":true,"experimental":true})", false},
      {"trailing text", R"({"experimental":true} x)", false},
      {"second value", R"({"experimental":true}{})", false},
      {"empty file", "", false},
      {"only white space", " \n", false},
      {"byte-order mark", "\xEF\xBB\xBF{\"experimental\":true}", false},
      {"invalid UTF-8 in a skipped value", "{\"experimental\":true,\"n\":\"\xFF\"}", false},
      {"invalid UTF-8 outside strings", "{\"experimental\":true}\xC3", false},
      {"no key", "{}", false},
      {"key only nested", R"({"a":{"experimental":true}})", false},
      {"array form", "[true]", false},
      {"bare boolean", "true", false},
      {"cut short", R"({"experimental":true)", false},
      {"comment", R"(/**/{"experimental":true})", false},
      {"single quotes", "{'experimental':true}", false},
      {"upper-case key", R"({"Experimental":true})", false},
      // The text ends at its last byte, not at a NUL.
      {"NUL after the object", "{\"experimental\":true}\0"s, false},
      {"NUL and more after the object", "{\"experimental\":true}\0{\"experimental\":true}"s, false},
      {"NUL between white space", "{\"experimental\":true}\n\0\n"s, false},
      // Other keys are skipped whatever valid JSON they hold, also what no machine type can represent.
      {"a number beyond a double under another key", R"({"n":1e999,"experimental":true})", true},
      {"a lone surrogate under another key", R"({"s":"\ud800","experimental":true})", true},
      {"both, nested, after the key", R"({"experimental":true,"x":[{"n":-1e999,"s":"\udfff"}]})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(settings_file(), c.bytes);
    EXPECT_EQ(LauncherSettings::load(root()).experimental, c.expected);
    EXPECT_EQ(read_file(settings_file()), c.bytes);  // never repaired
  }
}

TEST_F(StateFiles, SettingsThatCannotBeReadAreFalse) {
  EXPECT_FALSE(LauncherSettings::load(root()).experimental);  // no folder at all
  std::filesystem::create_directories(settings_file());       // a folder in the file's place
  EXPECT_FALSE(LauncherSettings::load(root()).experimental);
  link(base() / "elsewhere.json", base() / "other" / "launcher-settings.json");  // dangling link
  EXPECT_FALSE(LauncherSettings::load(base() / "other").experimental);
}

TEST_F(StateFiles, SettingsAreWrittenCompactlyCreatingTheFolders) {
  for (const bool value : {true, false, false, true}) {
    ASSERT_TRUE(LauncherSettings{value}.save(root()).has_value());
    const std::string expected = value ? R"({"experimental":true})" : R"({"experimental":false})";
    EXPECT_EQ(read_file(settings_file()), expected);
    EXPECT_EQ(read_file(settings_file()).size(), value ? 21u : 22u);
    EXPECT_EQ(LauncherSettings::load(root()).experimental, value);
  }
}

TEST_F(StateFiles, SettingsSaveFailuresAreTheSystemsErrors) {
  struct Case {
    const char* name;
    void (*arrange)(const std::filesystem::path& root);
    const char* text;
  };
  const Case cases[] = {
      {"a folder in the file's place",
       [](const std::filesystem::path& r) { std::filesystem::create_directories(r / "launcher-settings.json"); },
       "Is a directory (os error 21)"},
      {"a file in the root's place", [](const std::filesystem::path& r) { write_file(r, "x"); },
       "File exists (os error 17)"},
      {"a file in a parent's place", [](const std::filesystem::path& r) { write_file(r.parent_path(), "x"); },
       "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(base() / "data");
    c.arrange(root());
    const auto saved = LauncherSettings{true}.save(root());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().full_text(), c.text);
  }
}

// 8-4-4-4-12 lower-case hexadecimal digits, version 4, RFC 4122 variant.
bool is_uuid_v4(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const bool ok = hyphen ? text[i] == '-' : std::string_view("0123456789abcdef").find(text[i]) != std::string_view::npos;
    if (!ok) return false;
  }
  return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

TEST_F(StateFiles, IdentityReadingTable) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* kept;  // nullptr: replaced by a fresh identity
  };
  const Case cases[] = {
      {"a launcher-made identity", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
       "0f8fad5b-d9cb-469f-a165-70867728950e"},
      {"any form, as stored", "{\"id\":\"Not A UUID \\u00e9\"}", "Not A UUID \xC3\xA9"},
      {"a single space", R"({"id":" "})", " "},
      {"extra keys", R"({"x":{"id":5},"id":"abc","y":[1]})", "abc"},
      {"white space around", "\n {\"id\":\"abc\"}\n", "abc"},
      {"empty identity", R"({"id":""})", nullptr},
      {"repeated key", R"({"id":"abc","id":"abc"})", nullptr},
      {"number", R"({"id":5})", nullptr},
      {"null", R"({"id":null})", nullptr},
      {"trailing text", R"({"id":"abc"} x)", nullptr},
      {"byte-order mark", "\xEF\xBB\xBF{\"id\":\"abc\"}", nullptr},
      {"invalid UTF-8", "{\"id\":\"ab\xFF\"}", nullptr},
      {"no key", "{}", nullptr},
      {"array form", R"(["abc"])", nullptr},
      {"empty file", "", nullptr},
      {"not JSON", "abc", nullptr},
      {"NUL after the object", "{\"id\":\"abc\"}\0"s, nullptr},
      {"NUL and more after the object", "{\"id\":\"abc\"}\0garbage"s, nullptr},
      {"a lone surrogate as the identity", R"({"id":"\ud800"})", nullptr},
      {"a number beyond a double under another key", R"({"n":1e999,"id":"abc"})", "abc"},
      {"a lone surrogate under another key", R"({"s":"\ud800","id":"abc"})", "abc"},
      {"both, nested, after the key", R"({"id":"abc","x":[{"n":-1e999,"s":"\udfff"}]})", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(id_file(), c.bytes);
    const auto id = load_or_create_install_id(root());
    ASSERT_TRUE(id.has_value()) << id.error().full_text();
    if (c.kept != nullptr) {
      EXPECT_EQ(*id, c.kept);
      EXPECT_EQ(read_file(id_file()), c.bytes);
      continue;
    }
    EXPECT_TRUE(is_uuid_v4(*id)) << *id;
    EXPECT_EQ(read_file(id_file()), R"({"id":")" + *id + R"("})");
    EXPECT_EQ(read_file(id_file()).size(), 45u);
    EXPECT_EQ(load_or_create_install_id(root()), *id);  // stable from now on
  }
}

TEST_F(StateFiles, IdentityIsCreatedWithTheFoldersAndThenStable) {
  const auto first = load_or_create_install_id(root());
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(is_uuid_v4(*first));
  EXPECT_EQ(read_file(id_file()), R"({"id":")" + *first + R"("})");
  EXPECT_EQ(load_or_create_install_id(root()), *first);

  // Another install root gets another identity.
  const auto other = load_or_create_install_id(base() / "other");
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(*other, *first);
}

TEST_F(StateFiles, IdentityWriteFailuresAreTheSystemsErrors) {
  std::filesystem::create_directories(id_file());
  const auto in_place = load_or_create_install_id(root());
  ASSERT_FALSE(in_place.has_value());
  EXPECT_EQ(in_place.error().full_text(), "Is a directory (os error 21)");

  write_file(base() / "file", "x");
  const auto under_file = load_or_create_install_id(base() / "file" / "Pelko");
  ASSERT_FALSE(under_file.has_value());
  EXPECT_EQ(under_file.error().full_text(), "Not a directory (os error 20)");
}

// A full disk during a write fails the write and leaves the file that was there; with the old in-place
// write it left an empty file, which turned Experimental off and replaced the identity.
TEST_F(StateFiles, AFailedWriteLeavesThePreviousFileWhole) {
  const pelko::testing::SmallTmpfs full(root());
  if (!full.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root and the right to mount)";
  ASSERT_TRUE(LauncherSettings{true}.save(root()).has_value());
  const std::string unusable_id = R"({"id":"","note":"left as it is"})";
  write_file(id_file(), unusable_id);
  ASSERT_TRUE(full.fill());

  const auto saved = LauncherSettings{false}.save(root());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().full_text(), "No space left on device (os error 28)");
  EXPECT_EQ(read_file(settings_file()), R"({"experimental":true})");
  EXPECT_TRUE(LauncherSettings::load(root()).experimental);

  const auto id = load_or_create_install_id(root());
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().full_text(), "No space left on device (os error 28)");
  EXPECT_EQ(read_file(id_file()), unusable_id);

  std::filesystem::remove(id_file());
  ASSERT_TRUE(full.fill());  // the page the removed file held
  EXPECT_FALSE(load_or_create_install_id(root()).has_value());
  EXPECT_FALSE(std::filesystem::exists(id_file()));  // no empty file left at the name
}

// The write replaces the name by a rename: a link there is replaced, and what it led to keeps its bytes.
TEST_F(StateFiles, ALinkAtEitherNameIsReplacedNotFollowed) {
  for (const auto planted : {pelko::testing::Planted::symlink, pelko::testing::Planted::hard_link}) {
    SCOPED_TRACE(pelko::testing::name_of(planted));
    TearDown();
    SetUp();
    write_file(outside() / "settings", "keep settings");
    write_file(outside() / "id", "keep id");
    ASSERT_TRUE(pelko::testing::plant(planted, settings_file(), outside() / "settings"));
    ASSERT_TRUE(pelko::testing::plant(planted, id_file(), outside() / "id"));

    ASSERT_TRUE(LauncherSettings{true}.save(root()).has_value());
    const auto id = load_or_create_install_id(root());  // the old text is unusable: a new identity
    ASSERT_TRUE(id.has_value()) << id.error().full_text();

    EXPECT_EQ(pelko::testing::kind_at(settings_file()), S_IFREG);
    EXPECT_EQ(pelko::testing::kind_at(id_file()), S_IFREG);
    EXPECT_EQ(read_file(settings_file()), R"({"experimental":true})");
    EXPECT_EQ(read_file(id_file()), R"({"id":")" + *id + R"("})");
    EXPECT_EQ(read_file(outside() / "settings"), "keep settings");
    EXPECT_EQ(read_file(outside() / "id"), "keep id");
  }
}

// A FIFO at either name must not stall the reader (selected_install runs on the main thread); it reads as
// no file, and the identity's write replaces it.
TEST_F(StateFiles, AFifoAtEitherNameReadsAsNoFile) {
  ASSERT_TRUE(pelko::testing::plant(pelko::testing::Planted::fifo, settings_file()));
  ASSERT_TRUE(pelko::testing::plant(pelko::testing::Planted::fifo, id_file()));
  EXPECT_FALSE(pelko::testing::ends_within(30s, [&] { return LauncherSettings::load(root()); }).experimental);
  const auto id = pelko::testing::ends_within(30s, [&] { return load_or_create_install_id(root()); });
  ASSERT_TRUE(id.has_value()) << id.error().full_text();
  EXPECT_EQ(read_file(id_file()), R"({"id":")" + *id + R"("})");
}

// What cannot be the temporary file refuses the write with the install tree's link text, and the state
// file keeps its bytes. The refused entry is unlinked, so the next write goes through and the hard link's
// twin keeps its bytes; a folder there is not removed and keeps refusing with the system's text.
TEST_F(StateFiles, WhatCannotBeTheTemporaryFileRefusesTheWriteOnce) {
  using pelko::testing::Planted;
  struct Case {
    Planted planted;
    std::string text;
  };
  const std::string link_text = "UNSAFE_INSTALL_LINK: install tree contains a filesystem link";
  const Case cases[] = {
      {Planted::hard_link, link_text},
      {Planted::fifo, link_text},
      {Planted::socket, link_text},
      {Planted::folder, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(pelko::testing::name_of(c.planted));
    TearDown();
    SetUp();
    const bool stays = c.planted == Planted::folder;
    const auto settings_tmp = root() / "launcher-settings.json.pelko_tmp";
    const auto id_tmp = root() / "install-id.json.pelko_tmp";
    write_file(outside() / "twin", "keep");
    ASSERT_TRUE(LauncherSettings{true}.save(root()).has_value());
    ASSERT_TRUE(pelko::testing::plant(c.planted, settings_tmp, outside() / "twin"));
    ASSERT_TRUE(pelko::testing::plant(c.planted, id_tmp, outside() / "twin"));

    const auto saved = pelko::testing::ends_within(30s, [&] { return LauncherSettings{false}.save(root()); });
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().full_text(), c.text);
    EXPECT_EQ(read_file(settings_file()), R"({"experimental":true})");
    const auto id = pelko::testing::ends_within(30s, [&] { return load_or_create_install_id(root()); });
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().full_text(), c.text);
    EXPECT_FALSE(std::filesystem::exists(id_file()));
    EXPECT_EQ(read_file(outside() / "twin"), "keep");
    EXPECT_EQ(pelko::testing::kind_at(settings_tmp), stays ? S_IFDIR : 0);
    EXPECT_EQ(pelko::testing::kind_at(id_tmp), stays ? S_IFDIR : 0);

    // The next writes.
    EXPECT_EQ(LauncherSettings{false}.save(root()).has_value(), !stays);
    EXPECT_EQ(LauncherSettings::load(root()).experimental, stays);
    const auto next_id = load_or_create_install_id(root());
    EXPECT_EQ(next_id.has_value(), !stays);
    if (next_id) {
      EXPECT_EQ(read_file(id_file()), R"({"id":")" + *next_id + R"("})");
    }
    EXPECT_EQ(read_file(outside() / "twin"), "keep");
    EXPECT_EQ(std::filesystem::hard_link_count(outside() / "twin"), 1u);
  }
}

}  // namespace
}  // namespace pelko::core
