#include "base/json_members.hpp"

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

// What a general JSON library refuses in valid JSON is found token by token, and the stand-ins make a text
// that library reads whole, with every other byte where it was.
TEST(JsonUnrepresentable, PlacesAndStandIns) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<JsonUnrepresentable> places;
    bool json;  // whether the text is valid JSON
  };
  const Case cases[] = {
      {"none", R"({"a":[1,-2.5e10,1.7e308,"\ud83d\ude00",1e-400,-2e-324]})", {}, true},
      {"a number beyond a double", "[1e309]", {{0, 6, 1, 5}}, true},
      {"negative, with a long exponent", R"({"a":-1e999999})", {{1, 14, 5, 9}}, true},
      {"309 digits", "[2" + std::string(308, '0') + "]", {{0, 310, 1, 309}}, true},
      {"309 digits within the range", "[1" + std::string(308, '0') + "]", {}, true},
      {"308 digits", "[" + std::string(308, '9') + ".5]", {}, true},
      {"each lone half, in names and values",
       R"({"\ud800":"a\udc00\ud800"})",
       {{0, 9, 2, 6}, {1, 25, 12, 6}, {1, 25, 18, 6}},
       true},
      {"a high half before an escape that is no low half", R"(["\ud800\u0041"])", {{0, 15, 2, 6}}, true},
      {"tokens counted across literals", R"([true,false,null,"s",0,1e400])", {{5, 28, 23, 5}}, true},
      {"a number right after another", "[1-1e400,2]", {{1, 8, 2, 6}}, false},
      // The search ends where the text stops being JSON tokens, or at a string with another fault.
      {"a string that is not UTF-8", "[\"\\ud800\xff\",1e400]", {}, false},
      {"a string with a raw control byte", "[\"\\ud800\x01\",1e400]", {}, false},
      {"a string cut short", R"([1e400,"\ud800)", {{0, 6, 1, 5}}, false},
      {"a byte that begins no token", "[1e400,x,1e400]", {{0, 6, 1, 5}}, false},
      {"a malformed number", "[1.,1e400]", {}, false},
  };
  const auto same = [](const JsonUnrepresentable& a, const JsonUnrepresentable& b) {
    return a.token == b.token && a.token_end == b.token_end && a.offset == b.offset && a.length == b.length;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto places = find_json_unrepresentable(c.bytes);
    ASSERT_EQ(places.size(), c.places.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
      EXPECT_TRUE(same(places[i], c.places[i])) << "place " << i << ": token " << places[i].token << ", end "
                                                << places[i].token_end << ", offset " << places[i].offset;
    }
    const std::string text = json_with_stand_ins(c.bytes, places);
    ASSERT_EQ(text.size(), c.bytes.size());
    EXPECT_EQ(nlohmann::json::accept(text), c.json);
    std::string outside = c.bytes;
    std::string outside_text = text;
    for (const auto& place : places) {
      outside.replace(place.offset, place.length, place.length, '.');
      outside_text.replace(place.offset, place.length, place.length, '.');
    }
    EXPECT_EQ(outside_text, outside);
  }
  EXPECT_EQ(json_with_stand_ins("[1e309]", find_json_unrepresentable("[1e309]")), "[0e000]");
  EXPECT_EQ(json_with_stand_ins("[1-1e309]", find_json_unrepresentable("[1-1e309]")), "[1-0e000]");
  EXPECT_EQ(json_with_stand_ins(R"(["\udc00"])", find_json_unrepresentable(R"(["\udc00"])")), R"(["\ufffd"])");
}

}  // namespace
}  // namespace pelko::base
