#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "manifest/manifest.hpp"
#include "unit/manifest/test_support.hpp"

namespace pelko::manifest {
namespace {

using namespace std::string_literals;
using namespace test;

const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Expands the shorthands of the documents below:
//   $V  "version" and "base_version" members     $B  a "base" member with one file
//   $P  a "patch" member with no files            $F  a valid file record       $D  a valid digest
std::string expand(std::string_view shorthand) {
  std::string text(shorthand);
  replace_all(text, "$V", R"("version":"1.2.3","base_version":"1.2.0")");
  replace_all(text, "$B", R"("base":{"files":[$F]})");
  replace_all(text, "$P", R"("patch":{"from_base":"none","files":[]})");
  replace_all(text, "$F", R"({"path":"a","sha256":"$D","size_bytes":1})");
  replace_all(text, "$D", kDigest);
  return text;
}

Result<Manifest> read(std::string_view shorthand) { return read_manifest(expand(shorthand)); }

// True when `key` stands in `text` as a whole word, not inside a longer name such as base_version.
bool names_key(std::string_view text, std::string_view key) {
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  for (auto at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    const bool starts = at == 0 || !word(text[at - 1]);
    const bool ends = at + key.size() == text.size() || !word(text[at + key.size()]);
    if (starts && ends) return true;
  }
  return false;
}

// A document that must fail; `needle` (when not empty) must be in the error's full text and
// `absent` (when not empty) must not.
struct FailCase {
  std::string doc;
  std::string_view needle;
  std::string_view absent = {};
};

void expect_failures(const std::vector<FailCase>& cases, bool expand_shorthand = true) {
  for (const auto& c : cases) {
    const std::string doc = expand_shorthand ? expand(c.doc) : c.doc;
    SCOPED_TRACE("document: " + printable(doc.substr(0, 300)));
    const auto result = read_manifest(doc);
    ASSERT_FALSE(result.has_value()) << "was read";
    const std::string text = result.error().full_text();
    EXPECT_FALSE(text.empty());
    if (!c.needle.empty()) {
      EXPECT_NE(text.find(c.needle), std::string::npos) << "error: " << text;
    }
    if (!c.absent.empty()) {
      EXPECT_EQ(text.find(c.absent), std::string::npos) << "error: " << text;
    }
  }
}

// A document that must fail with exactly `text`.
struct TextCase {
  std::string doc;
  std::string text;
};

void expect_texts(const std::vector<TextCase>& cases) {
  for (const auto& c : cases) {
    const std::string doc = expand(c.doc);
    SCOPED_TRACE(printable(doc.substr(0, 300)));
    const auto result = read_manifest(doc);
    ASSERT_FALSE(result.has_value()) << "was read";
    EXPECT_EQ(result.error().full_text(), c.text);
  }
}

void expect_read(const std::vector<std::string>& docs, bool expand_shorthand = true) {
  for (const auto& d : docs) {
    const std::string doc = expand_shorthand ? expand(d) : d;
    SCOPED_TRACE("document: " + doc.substr(0, 300));
    const auto result = read_manifest(doc);
    EXPECT_TRUE(result.has_value()) << "error: " << result.error().full_text();
  }
}

TEST(ReadManifest, ReadsEveryFieldAndKeepsArrayOrder) {
  const std::string upper = "0123456789ABCDEF0123456789abcdefABCDEF0123456789ABCDEF0123456789";
  const auto result = read_manifest(R"({
    "version": "1.4.12",
    "base_version": "01.002.3",
    "base": {"files": [
      {"path": "Pelko/Zeta.pak", "sha256": ")" + upper + R"(", "size_bytes": 18446744073709551615},
      {"path": "Pelko/Alpha.PAK", "sha256": ")" + kDigest + R"(", "size_bytes": 0},
      {"size_bytes": 7, "sha256": ")" + std::string(64, 'F') + R"(", "path": "Pelko/Mid/m.bin"}
    ]},
    "patch": {"from_base": "1.4.0", "files": [
      {"path": "b/2", "sha256": ")" + kDigest + R"(", "size_bytes": 2},
      {"path": "a/1", "sha256": ")" + kDigest + R"(", "size_bytes": 1}
    ]}
  })");
  ASSERT_TRUE(result.has_value()) << result.error().full_text();
  const Manifest& m = *result;
  EXPECT_EQ(m.version, "1.4.12");
  EXPECT_EQ(m.base_version, "01.002.3");
  ASSERT_EQ(m.base.files.size(), 3u);
  EXPECT_EQ(m.base.files[0].path.str(), "Pelko/Zeta.pak");
  EXPECT_EQ(m.base.files[0].sha256, "0123456789abcdef0123456789abcdefabcdef0123456789abcdef0123456789");
  EXPECT_EQ(m.base.files[0].size_bytes, 18446744073709551615u);
  EXPECT_EQ(m.base.files[1].path.str(), "Pelko/Alpha.PAK");
  EXPECT_EQ(m.base.files[1].size_bytes, 0u);
  EXPECT_EQ(m.base.files[2].path.str(), "Pelko/Mid/m.bin");
  EXPECT_EQ(m.base.files[2].sha256, std::string(64, 'f'));
  EXPECT_EQ(m.base.files[2].size_bytes, 7u);
  EXPECT_EQ(m.patch.from_base, "1.4.0");
  ASSERT_EQ(m.patch.files.size(), 2u);
  EXPECT_EQ(m.patch.files[0].path.str(), "b/2");
  EXPECT_EQ(m.patch.files[1].path.str(), "a/1");
  EXPECT_EQ(m.patch.files[1].size_bytes, 1u);
}

TEST(ReadManifest, StringEscapesAreUndoneBeforeTheChecks) {
  struct Case {
    std::string json;  // the JSON string literal, quotes included
    std::string path;  // what the path holds after reading
  };
  const std::vector<Case> cases = {
      {R"("a\/b")", "a/b"},
      {R"("Donn\u00e9es/\u00dcbersicht")", "Donn\xc3\xa9" "es/\xc3\x9c" "bersicht"},
      {"\"Donn\xc3\xa9" "es\"", "Donn\xc3\xa9" "es"},
      {R"("a\u00a0b")", "a\xc2\xa0" "b"},
      {R"("emoji\ud83d\ude00")", "emoji\xf0\x9f\x98\x80"},
      {R"("\u0041BC/d")", "ABC/d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto result =
        read(R"({$V,"base":{"files":[{"path":)" + c.json + R"(,"sha256":"$D","size_bytes":1}]},$P})");
    ASSERT_TRUE(result.has_value()) << result.error().full_text();
    EXPECT_EQ(result->base.files[0].path.str(), c.path);
  }
  const auto version = read(R"({"version":"\u0031.2.3","base_version":"1.2.0",$B,$P})");
  ASSERT_TRUE(version.has_value()) << version.error().full_text();
  EXPECT_EQ(version->version, "1.2.3");
}

TEST(ReadManifest, PatchWithNoFilesAndAnyValidBase) {
  expect_read({
      R"({$V,$B,"patch":{"from_base":"none","files":[]}})",
      R"({$V,$B,"patch":{"from_base":"0.0.0","files":[]}})",
      R"({$V,$B,"patch":{"files":[],"from_base":"1.2.0"}})",
      R"({$V,"base":{"files":[]},$P})",
      R"({"patch":{"files":[],"from_base":"none"},"base":{"files":[$F]},"base_version":"1.2.0","version":"1.2.3"})",
  });
}

TEST(ReadManifest, UnknownKeysAreSkippedWithAnyValue) {
  std::string deep = "[";
  for (int i = 0; i < 10000; ++i) deep += "[{\"k\":";
  deep += "null";
  for (int i = 0; i < 10000; ++i) deep += "}]";
  deep += "]";
  expect_read({
      R"({"extra":{"a":[1,2,{"b":null}]},$V,$B,$P})",
      R"({$V,"x":null,"y":[],"z":{},"n":-1.5e-3,"s":"\u0000","t":true,"f":false,$B,$P})",
      R"({$V,$B,$P,"after":[null,{"version":"bad"}]})",
      // Record key names inside unknown values belong to no record.
      R"({"meta":{"version":"x","path":"/abs","sha256":"g","size_bytes":-1},$V,$B,$P})",
      // A key of one record is unknown in another.
      R"({$V,"base":{"version":"bad","from_base":"None","files":[$F],"path":"/x"},$P})",
      R"({$V,$B,"patch":{"from_base":"none","files":[],"size_bytes":"big","base":7}})",
      R"({$V,"base":{"files":[{"path":"a","extra":{"deep":[[]]},"sha256":"$D","size_bytes":1,"z":""}]},$P})",
      R"({$V,$B,$P,"files":"not an array","path":"..","sha256":1})",
      // Keys are matched exactly, letter case included.
      R"({$V,"VERSION":"garbage","Base":[],$B,$P})",
      // An unknown key may repeat: only record keys are tracked.
      R"({"x":1,$V,"x":2,$B,$P,"x":{}})",
      R"({"huge":18446744073709551616,"neg":-18446744073709551616,"big":1e300,$V,$B,$P})",
      R"({"":0,$V,$B,$P})",
      "{\"deep\":" + deep + ",$V,$B,$P}",
  });
}

// The JSON library cannot hold a number beyond a double or a lone surrogate and refuses them as it reads;
// under a key the manifest does not have they are valid JSON like any other, and skipped.
TEST(ReadManifest, UnrepresentableValuesUnderUnknownKeysAreSkipped) {
  const std::vector<std::string> values = {
      "1e400",
      "-1e999999",
      "1" + std::string(400, '0'),
      "-1" + std::string(400, '0') + ".5",
      R"("\ud800")",
      R"("\udc00")",
      R"("a\ud800\ud83d\ude00b")",  // a lone half before a pair
      R"("\ud800\u0041")",            // a high half before an escape that is no low half
      R"({"\ud800":1e400})",          // in a name inside the value
      R"([1e400,"\udfff",{"k":[-1e999999,"\udbff"]}])",
  };
  // Where the unknown key stands: $X is its value.
  const std::vector<std::string> levels = {
      R"({"x":$X,$V,$B,$P})",
      R"({$V,$B,$P,"x":$X})",
      R"({$V,"base":{"x":$X,"files":[$F]},$P})",
      R"({$V,$B,"patch":{"from_base":"none","files":[],"x":$X}})",
      R"({$V,"base":{"files":[{"path":"a","x":$X,"sha256":"$D","size_bytes":1}]},$P})",
      R"({$V,"base":{"files":[{"path":"a","sha256":"$D","size_bytes":1,"x":$X}]},$P})",
      R"({"x":{"y":[[{"z":$X}]]},$V,$B,$P})",
      R"({"\ud800":$X,$V,$B,$P})",  // a name no record has, whatever it holds
      R"({$V,"base":{"files":[{"path":"a","sha256":"$D","\udc00":$X,"size_bytes":1}]},$P})",
  };
  const auto plain = read("{$V,$B,$P}");
  ASSERT_TRUE(plain.has_value());
  for (const auto& level : levels) {
    for (const auto& value : values) {
      std::string doc = level;
      replace_all(doc, "$X", value);
      SCOPED_TRACE(printable(expand(doc).substr(0, 300)));
      const auto result = read(doc);
      ASSERT_TRUE(result.has_value()) << result.error().full_text();
      EXPECT_EQ(*result, *plain);
    }
  }
  // What is kept beside a skipped one is read whole.
  const auto kept = read(R"({"x":"\udc00",$V,"base":{"files":[{"path":"\ud83d\ude00","y":1e400,"sha256":"$D",)"
                         R"("size_bytes":18446744073709551615}]},$P})");
  ASSERT_TRUE(kept.has_value()) << kept.error().full_text();
  EXPECT_EQ(kept->base.files[0].path.str(), "\xf0\x9f\x98\x80");
  EXPECT_EQ(kept->base.files[0].size_bytes, 18446744073709551615u);
  // A skipped one before a field fault: the field fault is the first.
  expect_failures({
      {R"({"x":1e400,"version":"bad","base_version":"1.2.0",$B,$P})", kBadVersion},
      {R"({$V,"base":{"files":[{"x":"\ud800","path":"/a","sha256":"$D","size_bytes":1}]},$P})", kRelative},
  });
}

// A value the reader keeps, or one that stands where no value of its kind may, fails with the library's own
// text and position, as it always has.
TEST(ReadManifest, UnrepresentableValuesTheReaderWouldReadAreRefused) {
  const std::string overflow = "number overflow at line 1, column ";
  const std::string high = "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be "
                           "followed by U+DC00..U+DFFF at line 1, column ";
  const std::string low = "syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF must "
                          "follow U+D800..U+DBFF at line 1, column ";
  const auto with_size = [](std::string_view literal) {
    return R"({$V,"base":{"files":[{"path":"a","sha256":"$D","size_bytes":)" + std::string(literal) + "}]},$P}";
  };
  const auto with_path = [](std::string_view json) {
    return R"({$V,"base":{"files":[{"path":)" + std::string(json) + R"(,"sha256":"$D","size_bytes":1}]},$P})";
  };
  const std::vector<TextCase> cases = {
      {R"({"version":1e400,"base_version":"1.2.0",$B,$P})", overflow + "16"},
      {with_size("1e400"), overflow + "165"},
      {with_size("-1e999999"), overflow + "169"},
      {with_size("1" + std::string(400, '0')), overflow + "561"},
      {with_path(R"("\ud800")"), high + "75"},
      {with_path(R"("a\udc00")"), low + "75"},
      {with_path("\"\\ud800\xff\""), high + "75"},  // the lone half comes before the byte that is not UTF-8
      {R"({$V,"base":{"files":[{"path":"a","sha256":"\ud800","size_bytes":1}]},$P})", high + "88"},
      {R"({$V,$B,"patch":{"from_base":"\ud800\u0041","files":[]}})", high + "199"},
      {R"({$V,"base":{"files":[1e400]},$P})", overflow + "64"},
      {R"({$V,"base":{"files":["\ud800"]},$P})", high + "67"},
      {"1e400", overflow + "5"},
      {R"("\ud800")", high + "8"},
      // A skipped one does not move the place of a later one.
      {R"({"x":1e400,"version":1e400,"base_version":"1.2.0",$B,$P})", overflow + "26"},
      // Where the text allows no such token at all.
      {R"({"version" "\ud800"})",
       "syntax error while parsing object separator - invalid string: surrogate U+D800..U+DBFF must be followed by "
       "U+DC00..U+DFFF at line 1, column 19"},
      {R"({$V,$B,$P} "\ud800")", high + "214"},
      {R"({$V,"x":[1-1e400],$B,$P})",
       "syntax error while parsing array - unexpected number literal; expected ']' at line 1, column 54"},
      {R"({$V,$B,$P} 1e400)",
       "syntax error while parsing value - unexpected number literal; expected end of input at line 1, column 211"},
      // A skipped string that is not UTF-8 is refused: the library names the first fault it meets in it.
      {"{\"x\":\"\\ud800\xff\",$V,$B,$P}", high + "13"},
  };
  expect_texts(cases);
}

TEST(ReadManifest, RepeatedRecordKeyIsAnErrorNamingTheKey) {
  struct Case {
    std::string doc;
    std::string_view key;
  };
  const std::vector<Case> cases = {
      {R"({$V,"version":"1.2.3",$B,$P})", "version"},  // equal values
      {R"({$V,"version":"2.0.0",$B,$P})", "version"},
      {R"({$V,"base_version":"1.2.0",$B,$P})", "base_version"},
      {R"({$V,$B,$B,$P})", "base"},
      {R"({$V,$B,$P,$P})", "patch"},
      {R"({$V,"base":{"files":[],"files":[]},$P})", "files"},
      {R"({$V,$B,"patch":{"from_base":"none","from_base":"none","files":[]}})", "from_base"},
      {R"({$V,$B,"patch":{"from_base":"none","files":[],"files":[]}})", "files"},
      {R"({$V,"base":{"files":[{"path":"a","path":"a","sha256":"$D","size_bytes":1}]},$P})", "path"},
      {R"({$V,"base":{"files":[{"path":"a","sha256":"$D","sha256":"$D","size_bytes":1}]},$P})", "sha256"},
      {R"({$V,"base":{"files":[{"path":"a","sha256":"$D","size_bytes":1,"size_bytes":1}]},$P})", "size_bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(expand(c.doc));
    const auto result = read(c.doc);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(names_key(result.error().full_text(), c.key)) << result.error().full_text();
  }
}

TEST(ReadManifest, MissingKeyNamesTheFirstMissingInRecordOrder) {
  struct Case {
    std::string doc;
    std::string_view key;
    std::vector<std::string_view> not_named;  // other keys missing from the same record
  };
  const std::vector<Case> cases = {
      {"{}", "version", {"base_version", "base", "patch"}},
      {R"({"base_version":"1.2.0",$P})", "version", {"base"}},
      {R"({"version":"1.2.3",$B,$P})", "base_version", {}},
      {R"({$V,$P})", "base", {}},
      {R"({$V})", "base", {"patch"}},
      {R"({$V,$B})", "patch", {}},
      {R"({"Version":"1.2.3","base_version":"1.2.0",$B,$P})", "version", {}},
      {R"({$V,"base":{},$P})", "files", {}},
      {R"({$V,"base":{"Files":[]},$P})", "files", {}},
      {R"({$V,$B,"patch":{}})", "from_base", {"files"}},
      {R"({$V,$B,"patch":{"files":[]}})", "from_base", {}},
      {R"({$V,$B,"patch":{"from_base":"none"}})", "files", {}},
      {R"({$V,"base":{"files":[{}]},$P})", "path", {"sha256", "size_bytes"}},
      {R"({$V,"base":{"files":[{"size_bytes":1}]},$P})", "path", {"sha256"}},
      {R"({$V,"base":{"files":[{"path":"a"}]},$P})", "sha256", {"size_bytes"}},
      {R"({$V,"base":{"files":[{"path":"a","sha256":"$D"}]},$P})", "size_bytes", {}},
      {R"({$V,"base":{"files":[$F,{"sha256":"$D","size_bytes":1}]},$P})", "path", {}},
      {R"({$V,$B,"patch":{"from_base":"none","files":[{"path":"a","size_bytes":1}]}})", "sha256", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(expand(c.doc));
    const auto result = read(c.doc);
    ASSERT_FALSE(result.has_value());
    const std::string text = result.error().full_text();
    EXPECT_TRUE(names_key(text, c.key)) << text;
    for (const auto other : c.not_named) EXPECT_FALSE(names_key(text, other)) << other << " in: " << text;
  }
}

TEST(ReadManifest, SizeBytesIsAnUnsignedSixtyFourBitInteger) {
  struct Case {
    std::string_view literal;
    bool valid;
    std::uint64_t value = 0;
  };
  static constexpr Case cases[] = {
      {"0", true, 0},
      {"1", true, 1},
      {"4096", true, 4096},
      {"18446744073709551615", true, 18446744073709551615u},
      {"-1", false},
      {"-0", false},
      {"1.5", false},
      {"1.0", false},
      {"0.0", false},
      {"1e3", false},
      {"1E3", false},
      {"1e0", false},
      {"1e+2", false},
      {"18446744073709551616", false},
      {"99999999999999999999999", false},
      {"-18446744073709551615", false},
      {"01", false},
      {"+1", false},
      {"0x10", false},
      {"Infinity", false},
      {"NaN", false},
      {"\"1\"", false},
      {"\"18446744073709551615\"", false},
      {"true", false},
      {"null", false},
      {"[1]", false},
      {"{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.literal));
    const auto result = read(R"({$V,"base":{"files":[{"path":"a","sha256":"$D","size_bytes":)" +
                             std::string(c.literal) + "}]},$P}");
    ASSERT_EQ(result.has_value(), c.valid) << (result ? "" : result.error().full_text());
    if (c.valid) {
      EXPECT_EQ(result->base.files[0].size_bytes, c.value);
    }
  }
}

TEST(ReadManifest, ValuesOfTheWrongJsonType) {
  expect_failures({
      {"[]", ""},
      {R"("manifest")", ""},
      {"1", ""},
      {"null", ""},
      {"true", ""},
      {R"([{$V,$B,$P}])", ""},
      {R"({"version":123,"base_version":"1.2.0",$B,$P})", ""},
      {R"({"version":1.2,"base_version":"1.2.0",$B,$P})", ""},
      {R"({"version":null,"base_version":"1.2.0",$B,$P})", ""},
      {R"({"version":"1.2.3","base_version":["1.2.0"],$B,$P})", ""},
      {R"({$V,"base":[],$P})", ""},
      {R"({$V,"base":null,$P})", ""},
      {R"({$V,"base":"files",$P})", ""},
      {R"({$V,"base":{"files":{}},$P})", ""},
      {R"({$V,"base":{"files":null},$P})", ""},
      {R"({$V,"base":{"files":"a"},$P})", ""},
      {R"({$V,"base":{"files":[1]},$P})", ""},
      {R"({$V,"base":{"files":["a"]},$P})", ""},
      {R"({$V,"base":{"files":[null]},$P})", ""},
      {R"({$V,"base":{"files":[["a","$D",1]]},$P})", ""},
      {R"({$V,"base":{"files":[$F,[]]},$P})", ""},
      {R"({$V,$B,"patch":[]})", ""},
      {R"({$V,$B,"patch":null})", ""},
      {R"({$V,$B,"patch":{"from_base":null,"files":[]}})", ""},
      {R"({$V,$B,"patch":{"from_base":1,"files":[]}})", ""},
      {R"({$V,$B,"patch":{"from_base":"none","files":{}}})", ""},
      {R"({$V,"base":{"files":[{"path":5,"sha256":"$D","size_bytes":1}]},$P})", ""},
      {R"({$V,"base":{"files":[{"path":null,"sha256":"$D","size_bytes":1}]},$P})", ""},
      {R"({$V,"base":{"files":[{"path":["a"],"sha256":"$D","size_bytes":1}]},$P})", ""},
      {R"({$V,"base":{"files":[{"path":"a","sha256":1234,"size_bytes":1}]},$P})", ""},
      {R"({$V,"base":{"files":[{"path":"a","sha256":null,"size_bytes":1}]},$P})", ""},
  });
}

TEST(ReadManifest, FieldChecksGiveTheirMessages) {
  std::string two_byte;
  for (int i = 0; i < 32; ++i) two_byte += "\\u00e9";
  const auto with_path = [](std::string_view json) {
    return R"({$V,"base":{"files":[{"path":)" + std::string(json) + R"(,"sha256":"$D","size_bytes":1}]},$P})";
  };
  const auto with_digest = [](std::string_view digest) {
    return R"({$V,"base":{"files":[{"path":"a","sha256":")" + std::string(digest) + R"(","size_bytes":1}]},$P})";
  };
  expect_failures({
      {R"({"version":"1.2","base_version":"1.2.0",$B,$P})", kBadVersion},
      {R"({"version":"1.2.3 ","base_version":"1.2.0",$B,$P})", kBadVersion},
      {R"({"version":"1.2.3","base_version":"v1.2.3",$B,$P})", kBadVersion},
      {R"({"version":"1.2.3","base_version":"",$B,$P})", kBadVersion},
      {R"({$V,$B,"patch":{"from_base":"None","files":[]}})", kBadPatchBase},
      {R"({$V,$B,"patch":{"from_base":"NONE","files":[]}})", kBadPatchBase},
      {R"({$V,$B,"patch":{"from_base":"","files":[]}})", kBadPatchBase},
      {R"({$V,$B,"patch":{"from_base":"none ","files":[]}})", kBadPatchBase},
      {with_digest(std::string(63, 'a')), kBadDigest},
      {with_digest(std::string(65, 'a')), kBadDigest},
      {with_digest(std::string(63, 'a') + "g"), kBadDigest},
      {with_digest(two_byte), kBadDigest},
      {with_path(R"("")"), kEmpty},
      {with_path(R"("/a")"), kRelative},
      {with_path(R"("a\\b")"), kForward},
      {with_path(R"("VERSION.JSON")"), kLauncherOwned},
      {with_path(R"("Experimental/x")"), kExperimental},
      {with_path(R"("a/../b")"), kTraversal},
      {with_path(R"("a//b")"), kEmptyComponent},
      {with_path(R"("a\u0001b")"), kControl},
      {with_path(R"("a\u0000b")"), kControl},
      {with_path(R"("x\u0085")"), kControl},
      {with_path("\"x\xc2\x85\""), kControl},
      {with_path(R"("\u0001<")"), kControl},
      {with_path(R"("<\u0001")"), kControl},
      {with_path(R"("a\tb")"), kControl},
      {with_path(R"("a:b")"), kNonPortable},
      {with_path(R"("a\"b")"), kNonPortable},
      {with_path(R"("a.")"), kEndsSpaceDot},
      {with_path(R"("nul.")"), kEndsSpaceDot},
      {with_path(R"("con.txt")"), kReserved},
      {with_path(R"("COM\u00b9")"), kReserved},
      {R"({$V,$B,"patch":{"from_base":"none","files":[{"path":"a/b</../c","sha256":"$D","size_bytes":1}]}})",
       kNonPortable},
  });
}

TEST(ReadManifest, FirstFaultInDocumentOrderWins) {
  expect_failures({
      // A field fault before a later one.
      {R"({"version":"bad",$B,"base_version":"1.2.0","patch":{"from_base":"None","files":[]}})", kBadVersion,
       kBadPatchBase},
      {R"({"patch":{"from_base":"None","files":[]},"version":"bad","base_version":"1.2.0",$B})", kBadPatchBase,
       kBadVersion},
      {R"({"base":{"files":[{"path":"/x","sha256":"$D","size_bytes":1}]},"version":"bad","base_version":"1",$P})",
       kRelative, kBadVersion},
      {R"({$V,"base":{"files":[{"sha256":"bad","path":"/x","size_bytes":1}]},$P})", kBadDigest, kRelative},
      {R"({$V,"base":{"files":[{"path":"/x","sha256":"bad","size_bytes":1}]},$P})", kRelative, kBadDigest},
      {R"({$V,"base":{"files":[{"path":"a<b","sha256":"$D","size_bytes":1},{"path":"..","sha256":"$D","size_bytes":1}]},$P})",
       kNonPortable, kTraversal},
      // A field fault inside an object that is missing a key: the fault is met before the object ends.
      {R"({"base_version":"1.2.0","base":{"files":[{"path":"/abs","sha256":"$D","size_bytes":1}]},$P})", kRelative},
      {R"({$V,"base":{"files":[{"path":"con","sha256":"$D"}]},$P})", kReserved},
      // An incomplete object met before a later field fault.
      {R"({$V,"base":{"files":[{"path":"a","sha256":"$D"}]},"patch":{"from_base":"None","files":[]}})",
       "size_bytes", kBadPatchBase},
      {R"({$V,"base":{},"patch":{"from_base":"None","files":[]}})", "files", kBadPatchBase},
      // A repeated key before a later field fault.
      {R"({$V,"version":"1.2.3","base":{"files":[{"path":"/x","sha256":"$D","size_bytes":1}]},$P})", "version",
       kRelative},
      // A wrong type before a later field fault, and the reverse.
      {R"({$V,"base":{"files":[{"path":"a","sha256":"$D","size_bytes":"1"}]},"patch":{"from_base":"None","files":[]}})",
       "", kBadPatchBase},
      {R"({"version":"bad","base_version":"1.2.0","base":[],$P})", kBadVersion},
      // A field fault before broken JSON text, and broken text before a field fault.
      {R"({"version":"bad","base_version":"1.2.0",$B,$P)", kBadVersion},
      {R"({"version":"bad","base_version":"1.2.0",$B,$P} trailing)", kBadVersion},
      {R"({"version":"1.2.3",, "base_version":"bad",$B,$P})", "", kBadVersion},
  });
}

TEST(ReadManifest, ExactlyOneJsonValueWithOnlyWhiteSpaceAround) {
  const std::string valid = expand("{$V,$B,$P}");
  const std::string bom = "\xef\xbb\xbf";
  expect_read({valid, valid + "\n", " \t\r\n" + valid + " \t\r\n", "\n\n" + valid}, false);
  expect_failures(
      {
          {"", ""},
          {" \n\t ", ""},
          {valid + "x", ""},
          {valid + " x", ""},
          {valid + "{}", ""},
          {valid + valid, ""},
          {valid + "\n" + valid, ""},
          {valid + "null", ""},
          {valid + ",", ""},
          {valid + "]", ""},
          {valid + "}", ""},
          {valid + "// comment", ""},
          {valid + "\0"s, ""},
          {valid + "\n\0"s, ""},
          {valid + "\0\0"s, ""},
          {valid + "\0garbage"s, ""},
          {valid + " \0 {}"s, ""},
          {valid + "\f", ""},
          {valid + "\v", ""},
          {valid + "\xc2\xa0", ""},  // U+00A0 is not JSON white space
          {bom + valid, ""},          // a byte-order mark is not white space
          {" " + bom + valid, ""},
          {valid + bom, ""},
          {valid.substr(0, valid.size() - 1), ""},
          {"{", ""},
      },
      false);
}

// The JSON library takes a NUL byte for the end of its input, yet the byte is a fault only where it stands:
// a fault before it is the first one met, and the byte itself is the fault once the reading gets to it.
TEST(ReadManifest, NulByteIsTheFaultOnlyWhereTheReadingMeetsIt) {
  const auto with_file = [](std::string_view file) {
    return R"({$V,"base":{"files":[)" + std::string(file) + "]},$P}";
  };
  const std::vector<TextCase> cases = {
      // A fault before the NUL byte.
      {with_file(R"({"path":"a","sha256":"zz","size_bytes":1})") + "\0"s, std::string(kBadDigest)},
      {R"({"version":"bad","base_version":"1.2.0",$B,$P})" "\n\0"s, std::string(kBadVersion)},
      {"{$V,$B}\0"s, "missing field `patch`"},
      {R"({$V,"version":"1.2.3",$B,$P})" "\0"s, "duplicate field `version`"},
      {R"({$V,"base":[],$P})" "\0"s, "invalid type for `base`: expected an object, found an array"},
      {"{$V,,$B,$P}\0"s,
       "syntax error while parsing object key - unexpected ','; expected string literal at line 1, column 43"},
      {"{$V,$B,$P} x\0"s, "syntax error while parsing value - invalid literal at line 1, column 207"},
      {with_file("{\"path\":\"a\xff\",\"sha256\":\"$D\",\"size_bytes\":1}") + "\0"s,
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1, column 70"},
      {with_file(R"({"path":"a","sha256":"$D","size_bytes":1e400})") + "\0"s,
       "number overflow at line 1, column 165"},
      {"\xef\xbb\xbf{\"version\":\"bad\"}\0"s, "unexpected byte-order mark at the start of the document"},
      // The NUL byte met first: after the manifest, between its tokens, inside a string or a number that
      // could go on, or after a skipped value.
      {"{$V,$B,$P}\0"s, "unexpected NUL byte at offset 205"},
      {"{$V,$B,$P}\0{\"version\":\"bad\"}"s, "unexpected NUL byte at offset 205"},
      {R"({"version":"1.2.3")" "\0" R"(,"base_version":"bad"})"s, "unexpected NUL byte at offset 18"},
      {R"({"version":"1.)" "\0"s, "unexpected NUL byte at offset 14"},
      {R"({"version":1.)" "\0"s, "unexpected NUL byte at offset 13"},
      {R"({$V,"base":{"files":[{"path":"a","sha256":"$D","size_bytes":1)" "\0"s, "unexpected NUL byte at offset 161"},
      {R"({$V,"x":1e400,$B,$P})" "\0"s, "unexpected NUL byte at offset 215"},
      {R"({$V,"x":"\ud800)" "\0"s, "unexpected NUL byte at offset 53"},
      {"\0"s, "unexpected NUL byte at offset 0"},
      {"\0\xef\xbb\xbf"s, "unexpected NUL byte at offset 0"},
  };
  expect_texts(cases);
}

TEST(ReadManifest, InvalidJsonText) {
  expect_failures({
      {R"({$V,$B,$P,})", ""},
      {R"({$V,$B,$P /* c */})", ""},
      {R"({'version':'1.2.3',"base_version":"1.2.0",$B,$P})", ""},
      {R"({version:"1.2.3","base_version":"1.2.0",$B,$P})", ""},
      {R"({$V,"base":{"files":[$F,]},$P})", ""},
      {R"({$V,"base":{"files":[{"path":"\ud800","sha256":"$D","size_bytes":1}]},$P})", ""},  // lone surrogate
      {R"({$V,"base":{"files":[{"path":"a\x","sha256":"$D","size_bytes":1}]},$P})", ""},     // bad escape
      {"{$V,\"base\":{\"files\":[{\"path\":\"a\xff\",\"sha256\":\"$D\",\"size_bytes\":1}]},$P}", ""},  // not UTF-8
      {"{$V,\"base\":{\"files\":[{\"path\":\"a\xc3\",\"sha256\":\"$D\",\"size_bytes\":1}]},$P}", ""},  // cut UTF-8
      {"{$V,\"base\":{\"files\":[{\"path\":\"a\x01\",\"sha256\":\"$D\",\"size_bytes\":1}]},$P}", ""},  // raw control
      {"{$V,\"x\":\"\xed\xa0\x80\",$B,$P}", ""},  // an encoded surrogate
      {R"({$V,$B,$P)", ""},
      {R"({"version")", ""},
  });
}

// The retry rule, the error classifier and the page match texts by substring: a reader error names the
// fault and its place but never quotes the document, whatever the document holds.
TEST(ReadManifest, ReaderErrorsNeverQuoteTheDocument) {
  struct Case {
    std::string doc;
    std::string_view planted;   // text of the document that must not reach the error
    std::string_view position;  // how the error ends: the byte where the reading stopped, or one past the end
  };
  const std::vector<Case> cases = {
      {"{\"version\":\"server error\x01\"}", "server error", "at line 1, column 25"},
      {R"({"version":"PLATFORM_BUILD_UNAVAILABLE)", "PLATFORM_BUILD_UNAVAILABLE", "at line 1, column 39"},
      {R"({"version":"invalid SHA256 digest\q"})", "invalid SHA256 digest", "at line 1, column 35"},
      {"{\"version\":\"manifest body exceeds\xff\"}", "manifest body exceeds", "at line 1, column 34"},
      {"{\n  \"version\":\n  \"upstream server error\n\"}", "upstream server error", "at line 3, column 25"},
      {R"({"version":"1.2.3","PLATFORM_BUILD_UNAVAILABLE" 1})", "PLATFORM_BUILD_UNAVAILABLE", "at line 1, column 49"},
      {R"({"version":1e999})", "1e999", "at line 1, column 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.doc));
    const auto result = read_manifest(c.doc);
    ASSERT_FALSE(result.has_value());
    const std::string text = result.error().full_text();
    EXPECT_EQ(text.find(c.planted), std::string::npos) << text;
    EXPECT_EQ(text.find("last read"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(c.position)) << text;
  }
}

TEST(ReadManifest, ValidateRunsOnWhatWasRead) {
  const std::string file = expand("$F");
  std::string files = file;
  for (int i = 1; i < 100001; ++i) files += "," + file;
  const auto many = read_manifest(expand(R"({$V,"base":{"files":[)") + files + expand(R"(]},$P})"));
  ASSERT_TRUE(many.has_value()) << many.error().full_text();
  ASSERT_FALSE(many->validate().has_value());
  EXPECT_EQ(many->validate().error(), kTooMany);

  const auto big = read(R"({$V,"base":{"files":[{"path":"a","sha256":"$D","size_bytes":18446744073709551615}]},)"
                        R"("patch":{"from_base":"none","files":[$F]}})");
  ASSERT_TRUE(big.has_value()) << big.error().full_text();
  ASSERT_FALSE(big->validate().has_value());
  EXPECT_EQ(big->validate().error(), kOverflow);
}

}  // namespace
}  // namespace pelko::manifest
