#include "base/json_members.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace pelko::base {
namespace {

using namespace std::string_literals;

TEST(JsonOpening, FaultsInTheirOrder) {
  using Kind = JsonOpeningFault::Kind;
  struct Case {
    const char* name;
    std::string bytes;
    JsonUtf8 utf8;
    std::optional<Kind> kind;
    std::size_t offset;
  };
  const std::string bom = "\xEF\xBB\xBF";
  const Case cases[] = {
      {"plain", R"({"a":"b"})", JsonUtf8::checked, std::nullopt, 0},
      {"empty", "", JsonUtf8::checked, std::nullopt, 0},
      {"a byte-order mark", bom + "{}", JsonUtf8::checked, Kind::byte_order_mark, 0},
      {"a byte-order mark before a NUL", bom + "{}\0"s, JsonUtf8::checked, Kind::byte_order_mark, 0},
      {"a byte-order mark later is not one at the start", " " + bom, JsonUtf8::checked, std::nullopt, 0},
      {"a NUL byte: the first one's offset", "{}\n\0 \0"s, JsonUtf8::checked, Kind::nul_byte, 3},
      {"a NUL byte before bad UTF-8", "\xff\0"s, JsonUtf8::checked, Kind::nul_byte, 1},
      {"bad UTF-8, checked", "{\"a\":\"\xff\"}", JsonUtf8::checked, Kind::not_utf8, 0},
      {"bad UTF-8, left to the parse", "{\"a\":\"\xff\"}", JsonUtf8::left_to_the_parse, std::nullopt, 0},
      {"a NUL byte, UTF-8 left to the parse", "\0"s, JsonUtf8::left_to_the_parse, Kind::nul_byte, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fault = check_json_opening(c.bytes, c.utf8);
    ASSERT_EQ(fault.has_value(), c.kind.has_value());
    if (!fault) continue;
    EXPECT_EQ(fault->kind, *c.kind);
    EXPECT_EQ(fault->offset, c.offset);
  }
}

TEST(MemberClaims, EachNamedMemberOnceAndOthersLeftToTheReader) {
  struct Named {
    std::string_view key;
  };
  constexpr std::array<Named, 3> members{{{"a"}, {"b"}, {"c"}}};
  MemberClaims<Named> claims(members);
  using Claim = MemberClaims<Named>::Claim;
  EXPECT_EQ(claims.first_missing(), 0u);

  const auto b = claims.claim("b");
  EXPECT_EQ(b.claim, Claim::first);
  EXPECT_EQ(b.index, 1u);
  EXPECT_EQ(claims.claim("x").claim, Claim::other);
  EXPECT_EQ(claims.claim("x").claim, Claim::other);  // another name may come any number of times
  EXPECT_EQ(claims.claim("B").claim, Claim::other);  // names are compared exactly
  const auto again = claims.claim("b");
  EXPECT_EQ(again.claim, Claim::repeated);
  EXPECT_EQ(again.index, 1u);

  EXPECT_TRUE(claims.met(1));
  EXPECT_FALSE(claims.met(0));
  EXPECT_EQ(claims.first_missing(), 0u);  // in the members' order, not the document's
  EXPECT_EQ(claims.claim("a").claim, Claim::first);
  EXPECT_EQ(claims.first_missing(), 2u);
  EXPECT_EQ(claims.claim("c").claim, Claim::first);
  EXPECT_EQ(claims.first_missing(), std::nullopt);
  EXPECT_EQ(claims.members().size(), 3u);
}

constexpr std::array<JsonMember, 3> wanted{
    {{"name", JsonKind::string}, {"flag", JsonKind::boolean}, {"other", JsonKind::string}}};

struct Read {
  bool usable = false;
  std::array<JsonValue, 3> values{};
};

Read read(std::string_view bytes) {
  const auto values = read_json_members(bytes, wanted);
  Read out;
  if (!values) return out;
  out.usable = true;
  for (std::size_t i = 0; i < values->size(); ++i) out.values[i] = (*values)[i];
  return out;
}

// The members asked for come back in the order asked, whatever the document's order; a missing one is not
// present, which only the caller can judge.
TEST(ReadJsonMembers, UsableDocuments) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> name_value;  // of "name"
    std::optional<bool> flag;               // of "flag"
  };
  const Case cases[] = {
      {"both", R"({"name":"n","flag":true})", "n", true},
      {"reversed, false", R"({"flag":false,"name":"n"})", "n", false},
      {"none of them", "{}", std::nullopt, std::nullopt},
      {"only the flag", R"({"flag":true})", std::nullopt, true},
      {"escapes decoded", R"({"name":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})",
       "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80", std::nullopt},
      {"an escaped name", R"({"n\u0061me":"x"})", "x", std::nullopt},
      {"raw UTF-8 kept", "{\"name\":\"\xc3\xa9\"}", "\xc3\xa9", std::nullopt},
      {"others skipped", R"({"x":[1,{"name":2}],"name":"n","y":-1e999,"z":"\udc00"})", "n", std::nullopt},
      {"a lone surrogate as another name", R"({"\ud800":1,"name":"n"})", "n", std::nullopt},
      {"white space everywhere", " \t\r\n{ \"name\" : \"n\" , \"flag\" : true }\n", "n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read(c.bytes);
    ASSERT_TRUE(r.usable);
    EXPECT_EQ(r.values[0].present ? std::optional(r.values[0].text) : std::nullopt, c.name_value);
    EXPECT_EQ(r.values[1].present ? std::optional(r.values[1].boolean) : std::nullopt, c.flag);
    EXPECT_FALSE(r.values[2].present);
  }
}

TEST(ReadJsonMembers, UnusableDocuments) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"a byte-order mark", "\xEF\xBB\xBF{}"},
      {"a NUL byte after the object", "{}\0"s},
      {"not UTF-8 in a skipped value", "{\"x\":\"\xff\"}"},
      {"a wanted member twice", R"({"name":"a","name":"a"})"},
      {"a wanted member twice, once escaped", R"({"name":"a","n\u0061me":"b"})"},
      {"a wanted member of another kind", R"({"flag":"true"})"},
      {"a wanted string that is null", R"({"name":null})"},
      {"a wanted string with a lone surrogate", R"({"name":"\ud800"})"},
      {"not an object", R"(["name"])"},
      {"a second value", "{}{}"},
      {"cut short", R"({"name":"n")"},
      {"a trailing comma", R"({"name":"n",})"},
      {"a bad skipped number", R"({"x":01})"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(read(c.bytes).usable) << c.name;
  }
}

}  // namespace
}  // namespace pelko::base
