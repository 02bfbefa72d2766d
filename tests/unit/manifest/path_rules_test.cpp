#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "manifest/manifest.hpp"
#include "unit/manifest/test_support.hpp"

namespace pelko::manifest {
namespace {

using namespace std::string_view_literals;
using namespace test;

// `message` empty: the path is valid.
struct PathCase {
  std::string_view path;
  std::string_view message;
};

void expect_cases(std::span<const PathCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE("path: \"" + printable(c.path) + "\"");
    const auto result = validate_manifest_path(c.path);
    if (c.message.empty()) {
      EXPECT_TRUE(result.has_value()) << "got: " << result.error();
    } else {
      ASSERT_FALSE(result.has_value()) << "expected: " << c.message;
      EXPECT_EQ(result.error(), c.message);
    }
  }
}

TEST(PathRules, OrdinaryPathsPass) {
  static constexpr PathCase cases[] = {
      {"Pelko/Binaries/Linux/PelkoClient-Linux-Shipping", ""},
      {"Pelko/Content/Paks/pakchunk0-Linux.pak", ""},
      {"PelkoClient.sh", ""},
      {"x", ""},
      {"Donn\xc3\xa9" "es/\xc3\x9c" "bersicht.txt", ""},  // non-ASCII letters
      {"\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf/file", ""},   // three-byte characters
      {"emoji\xf0\x9f\x98\x80/x", ""},                     // a four-byte character
      {"my folder/inner space.txt", ""},
      {" leading space", ""},
      {".hidden", ""},
      {".config/pelko/a", ""},
      {"a/.b", ""},
      {"..a", ""},
      {"...b", ""},
      {"a.b.c", ""},
      {"a-b_c+d=e,f;g'h(i)[j]{k}~l!m@n#o$p%q^r&s`t", ""},
  };
  expect_cases(cases);
}

TEST(PathRules, WholeTextRulesComeFirstInOrder) {
  static constexpr PathCase cases[] = {
      {"", kEmpty},
      {"/", kRelative},
      {"/a", kRelative},
      {"//a", kRelative},
      {"/a\\b", kRelative},       // rule 2 before rule 3
      {"/../a", kRelative},       // rule 2 before traversal
      {"/version.json", kRelative},
      {"/experimental/a", kRelative},
      {"\\", kForward},
      {"a\\b", kForward},
      {"a/b\\", kForward},
      {"..\\x", kForward},        // rule 3 before traversal
      {"a\\b/../c", kForward},
      {"a\\b//c", kForward},      // rule 3 before empty component
      {"a<\\b", kForward},        // rule 3 before non-portable character
      {"con\\x", kForward},       // rule 3 before reserved name
      {"experimental\\a", kForward},  // rule 3 before rule 5
      {"version.json\\", kForward},   // rule 3 before rule 4
      {"a\\" "\x01", kForward},   // rule 3 before control character
  };
  expect_cases(cases);
}

TEST(PathRules, LauncherOwnedNamesOnlyAsTheWholeText) {
  static constexpr PathCase cases[] = {
      {"version.json", kLauncherOwned},
      {"install-id.json", kLauncherOwned},
      {"version.json.pelko_tmp", kLauncherOwned},
      {"launcher-settings.json", kLauncherOwned},
      {"VERSION.JSON", kLauncherOwned},
      {"Install-Id.Json", kLauncherOwned},
      {"VERSION.JSON.PELKO_TMP", kLauncherOwned},
      {"Launcher-Settings.JSON", kLauncherOwned},
      {"data/version.json", ""},
      {"Pelko/install-id.json", ""},
      {"a/launcher-settings.json", ""},
      {"version.json/a", ""},  // a folder of that name passes rules 4 to 6
      {"install-id.json/b/c", ""},
      {"version.json.pelko_tmp/x", ""},
      {"version.jsonx", ""},
      {"xversion.json", ""},
      {"version.json.pelko", ""},
      {"version.json.pelko_tmp2", ""},
      {"version.json ", kEndsSpaceDot},  // not the name: the component rules decide
      {"version.json.", kEndsSpaceDot},
      {"VERS\xc4\xb0ON.JSON", ""},  // U+0130 is not folded: only A-Z are
      {"versi\xc3\xb3n.json", ""},
  };
  expect_cases(cases);
}

// The state files are replaced through temporary files beside them in the install root; a game object
// there would be overwritten and renamed away by the next write of the state file.
TEST(PathRules, TheStateFilesTemporaryNamesAreLauncherOwned) {
  static constexpr PathCase cases[] = {
      {"launcher-settings.json.pelko_tmp", kLauncherOwned},
      {"LAUNCHER-SETTINGS.JSON.PELKO_TMP", kLauncherOwned},
      {"Launcher-Settings.Json.Pelko_Tmp", kLauncherOwned},
      {"launcher-settings.json.PELKO_TMP", kLauncherOwned},
      {"lAuNcHeR-sEtTiNgS.jSoN.pElKo_TmP", kLauncherOwned},
      {"install-id.json.pelko_tmp", kLauncherOwned},
      {"INSTALL-ID.JSON.PELKO_TMP", kLauncherOwned},
      {"Install-Id.Json.Pelko_Tmp", kLauncherOwned},
      {"install-id.JSON.pelko_TMP", kLauncherOwned},
      {"iNsTaLl-Id.JsOn.PeLkO_tMp", kLauncherOwned},
      {"Version.Json.Pelko_Tmp", kLauncherOwned},
      {"a/launcher-settings.json.pelko_tmp", ""},  // only at the top of the install folder
      {"Pelko/install-id.json.pelko_tmp", ""},
      {"install-id.json.pelko_tmp/x", ""},
      {"launcher-settings.json.pelko_tmp2", ""},
      {"install-id.json.pelko", ""},
      {"install-id.pelko_tmp", ""},
      {"launcher-settings.pelko_tmp", ""},
      {"install-id.json.pelko_dl", ""},
      {"xinstall-id.json.pelko_tmp", ""},
      {"install-id.json.pelko_tmp.pelko_tmp", ""},
      {"install-id.json.pelko_tmp ", kEndsSpaceDot},
      {"Experimental/install-id.json.pelko_tmp", kExperimental},
  };
  expect_cases(cases);
}

TEST(PathRules, ExperimentalFirstComponent) {
  static constexpr PathCase cases[] = {
      {"experimental", kExperimental},
      {"Experimental", kExperimental},
      {"EXPERIMENTAL/Pelko.sh", kExperimental},
      {"eXpErImEnTaL/a/b/c", kExperimental},
      {"experimental/../x", kExperimental},  // before the traversal rule
      {"experimental/", kExperimental},      // before the empty-component rule
      {"experimental//a", kExperimental},
      {"experimental/a<b", kExperimental},
      {"experimental/con", kExperimental},
      {"experimental/a\x01", kExperimental},
      {"a/experimental", ""},
      {"a/Experimental/b", ""},
      {"experimental2/a", ""},
      {"experimentals", ""},
      {"xexperimental/a", ""},
      {"experimental.d/a", ""},
      {"Experimental ", kEndsSpaceDot},
      {"./experimental", kTraversal},
  };
  expect_cases(cases);
}

TEST(PathRules, TraversalAndEmptyComponents) {
  static constexpr PathCase cases[] = {
      {".", kTraversal},
      {"..", kTraversal},
      {"./a", kTraversal},
      {"../a", kTraversal},
      {"a/./b", kTraversal},
      {"a/../b", kTraversal},
      {"a/..", kTraversal},
      {"a/.", kTraversal},
      {"a//b", kEmptyComponent},
      {"a/", kEmptyComponent},
      {"a/b/", kEmptyComponent},
      {"a///", kEmptyComponent},
      {"a//..", kEmptyComponent},   // the empty component comes first
      {"a/../", kTraversal},        // the traversal component comes first
      {"...", kEndsSpaceDot},       // three dots are not traversal, but end in a dot
      {"a/.../b", kEndsSpaceDot},
      {"...b", ""},
      {".a./b", kEndsSpaceDot},
  };
  expect_cases(cases);
}

TEST(PathRules, ControlCharactersAreUnicodeScalarValues) {
  static constexpr PathCase cases[] = {
      {"a\x01" "b", kControl},
      {"\x01", kControl},
      {"a\0b"sv, kControl},
      {"a/b\x1f", kControl},
      {"tab\tname", kControl},
      {"new\nline", kControl},
      {"del\x7f", kControl},
      {"a\xc2\x80" "b", kControl},   // U+0080
      {"x\xc2\x85", kControl},       // U+0085, next line
      {"x\xc2\x9f" "y", kControl},   // U+009F
      {"a\xc2\xa0" "b", ""},         // U+00A0, no-break space
      {"a\xc2\xa0", ""},             // only U+0020 counts as a trailing space
      {"a\xc2\xa1", ""},
      // Continuation bytes 0x80..0x9F inside ordinary characters are not control characters.
      {"Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87", ""},  // ż ó ł ć
      {"\xc4\x80\xc4\x85", ""},                      // U+0100 U+0105
      {"\xe2\x80\x85" "x", ""},                      // U+2005
      {"\xe2\x80\xa8" "x", ""},                      // U+2028
      {"\xf0\x9f\x98\x80", ""},                      // U+1F600
      // The whole component is scanned for control characters before the other checks.
      {"<\x01", kControl},
      {"\x01<", kControl},
      {"a\x01 ", kControl},
      {"a\x01.", kControl},
      {"con\x01", kControl},
      {"a\x01/b<", kControl},
      {"a</b\x01", kNonPortable},  // components in order
  };
  expect_cases(cases);
}

TEST(PathRules, NonPortableFilenameCharacters) {
  static constexpr PathCase cases[] = {
      {"a:b", kNonPortable},
      {"what?", kNonPortable},
      {"x*y", kNonPortable},
      {"a|b", kNonPortable},
      {"a<b", kNonPortable},
      {"a>b", kNonPortable},
      {"a\"b", kNonPortable},
      {"C:", kNonPortable},
      {"dir/file:stream", kNonPortable},
      {"a:.", kNonPortable},   // before the trailing-dot rule
      {"a: ", kNonPortable},   // before the trailing-space rule
      {"con:", kNonPortable},  // before the reserved-name rule
      {"CON<.txt", kNonPortable},
      {"a\xef\xbc\x9a" "b", ""},  // U+FF1A, full-width colon
  };
  expect_cases(cases);
}

TEST(PathRules, ComponentEndsWithSpaceOrDot) {
  static constexpr PathCase cases[] = {
      {"a ", kEndsSpaceDot},
      {"a.", kEndsSpaceDot},
      {"a /b", kEndsSpaceDot},
      {"a./b", kEndsSpaceDot},
      {"a/b.", kEndsSpaceDot},
      {" ", kEndsSpaceDot},
      {"nul.", kEndsSpaceDot},  // before the reserved-name rule
      {"con ", kEndsSpaceDot},
      {"COM1.", kEndsSpaceDot},
      {".hidden", ""},
      {" a", ""},
      {"a b", ""},
      {"a.b", ""},
  };
  expect_cases(cases);
}

TEST(PathRules, ReservedDeviceNamesByStem) {
  static constexpr PathCase cases[] = {
      {"con", kReserved},
      {"CON", kReserved},
      {"con.txt", kReserved},
      {"Con.tar.gz", kReserved},
      {"nul.dat", kReserved},
      {"a/Aux", kReserved},
      {"prn", kReserved},
      {"PRN.x", kReserved},
      {"COM1", kReserved},
      {"com9", kReserved},
      {"lpt1", kReserved},
      {"lpt9.log", kReserved},
      {"CONIN$", kReserved},
      {"conout$.x", kReserved},
      {"conin$.a.b", kReserved},
      {"COM\xc2\xb9", kReserved},           // COM¹
      {"com\xc2\xb2", kReserved},           // com²
      {"COM\xc2\xb3" ".txt", kReserved},    // COM³.txt
      {"LPT\xc2\xb3" ".bin", kReserved},    // LPT³.bin
      {"lpt\xc2\xb9", kReserved},
      {"Pelko/Content/aux.pak", kReserved},
      {"con/a", kReserved},
      {"a/b/c/nul", kReserved},
      {"COM0", ""},
      {"COM10", ""},
      {"console", ""},
      {"LPT", ""},
      {"COMX", ""},
      {"AUXX", ""},
      {"COM", ""},
      {"CONIN", ""},
      {"CONOUT", ""},
      {"CONIN$$", ""},
      {"LPT0", ""},
      {"COM1\xc2\xb9", ""},              // two characters after COM
      {"COM\xe2\x81\xb4", ""},           // U+2074 superscript four is not in the list
      {"COM\xef\xbc\x91", ""},           // U+FF11 full-width one
      {"COM\xc2\xb9" "0", ""},
      {"\xef\xbc\xa3\xef\xbc\xaf\xef\xbc\xae", ""},  // full-width CON
      {".con", ""},                      // the stem is empty
      {"a.con", ""},
      {"xcon", ""},
      {"con_x", ""},
      {"c\xce\xbfn", ""},                // Greek omicron
  };
  expect_cases(cases);
}

TEST(PathRules, ComponentsAreCheckedOneAfterAnother) {
  static constexpr PathCase cases[] = {
      {"a/b</../c", kNonPortable},  // second component fails before the third is looked at
      {"a/../b<", kTraversal},
      {"a<b//c", kNonPortable},
      {"a//b<", kEmptyComponent},
      {"a./con", kEndsSpaceDot},
      {"con/a.", kReserved},
      {"a/con/b\x01", kReserved},
      {"ok/also ok/nul./x", kEndsSpaceDot},
  };
  expect_cases(cases);
}

TEST(PathRules, AnyLengthAndDepth) {
  const std::string long_component(10000, 'a');
  EXPECT_TRUE(validate_manifest_path(long_component).has_value());

  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "d/";
  deep += "file";
  EXPECT_TRUE(validate_manifest_path(deep).has_value());
  EXPECT_EQ(validate_manifest_path(deep + "/nul").error(), kReserved);
  EXPECT_EQ(validate_manifest_path(deep + "/").error(), kEmptyComponent);
}

TEST(ManifestPathParse, KeepsTheTextOrGivesTheRuleMessage) {
  const auto ok = ManifestPath::parse("Pelko/Content/Paks/Pakchunk0-Linux.PAK");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->str(), "Pelko/Content/Paks/Pakchunk0-Linux.PAK");

  const auto utf8 = ManifestPath::parse("Donn\xc3\xa9" "es/a\xc2\xa0" "b");
  ASSERT_TRUE(utf8.has_value());
  EXPECT_EQ(utf8->str(), "Donn\xc3\xa9" "es/a\xc2\xa0" "b");

  const auto bad = ManifestPath::parse("a/../b");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), kTraversal);
}

}  // namespace
}  // namespace pelko::manifest
