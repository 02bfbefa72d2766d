#include "platform/installer/feed.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace pelko::installer {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// A key pair made for the test, signing in-process so that payloads the signing tool refuses can be signed too.
class TestKey {
 public:
  TestKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}

  std::string public_b64() const {
    std::string raw(32, '\0');
    std::size_t len = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &len);
    return base64_encode(raw);
  }

  std::string sign(std::string_view payload) const {
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::string sig(64, '\0');
    std::size_t len = sig.size();
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    return sig;
  }

  std::string document(std::string_view payload) const { return feed_document(payload, sign(payload)); }

 private:
  std::unique_ptr<EVP_PKEY, PkeyFree> key_;
};

const Release sample{"1.2.0", "Pelko-Linux-x86_64-1.2.0.AppImage", 1234, std::string(64, 'a')};

TEST(Version, ParsesOnlyThreePlainNumbers) {
  struct Case {
    const char* text;
    std::optional<Version> want;
  };
  const Case cases[] = {
      {"1.1.2", Version{1, 1, 2}},
      {"0.0.0", Version{0, 0, 0}},
      {"10.200.3000", Version{10, 200, 3000}},
      {"4294967295.0.1", Version{4294967295U, 0, 1}},
      {"4294967296.0.1", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.", std::nullopt},
      {".1.2", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.02.3", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"-1.2.3", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"1.2.3/../x", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Version::parse(c.text), c.want);
    if (c.want) {
      EXPECT_EQ(c.want->text(), c.text);
    }
  }
}

TEST(Version, ComparesNumericallyNotAsText) {
  struct Case {
    const char* older;
    const char* newer;
  };
  const Case cases[] = {
      {"1.1.2", "1.1.10"}, {"1.9.9", "1.10.0"}, {"1.1.2", "2.0.0"}, {"9.0.0", "10.0.0"}, {"1.1.2", "1.1.3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.older) + " < " + c.newer);
    EXPECT_LT(*Version::parse(c.older), *Version::parse(c.newer));
  }
  EXPECT_EQ(*Version::parse("1.1.2"), *Version::parse("1.1.2"));
}

TEST(ReleaseFileName, IsOnePlainSegment) {
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {"Pelko-Linux-x86_64-1.2.0.AppImage", true},
      {"a", true},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
      {".hidden", false},
      {"..", false},
      {"../Pelko.AppImage", false},
      {"dir/Pelko.AppImage", false},
      {"Pelko.AppImage?x=1", false},
      {"Pelko%2F.AppImage", false},
      {"Pelko AppImage", false},
      {"Pelko\\x", false},
      {std::string("Pelko\0x", 7), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_release_file_name(c.name), c.ok);
  }
}

TEST(Base64, RoundTripsAndRefusesMalformedText) {
  for (const std::string& bytes : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
  }
  for (const char* bad : {"YQ", "YQ=", "Y===", "YQ==YQ==", "Y Q=", "YQ=\n", "Y-_=", "====", "YWJj\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(base64_decode(bad), std::nullopt);
  }
}

TEST(ReadFeed, AcceptsSignedReleaseAndEmptyFeed) {
  const TestKey key;
  auto release = read_feed(key.document(feed_payload(sample)), key.public_b64());
  ASSERT_TRUE(release) << release.error().full_text();
  EXPECT_EQ(*release, sample);

  auto empty = read_feed(key.document(feed_payload(std::nullopt)), key.public_b64());
  ASSERT_TRUE(empty) << empty.error().full_text();
  EXPECT_EQ(*empty, std::nullopt);
}

TEST(ReadFeed, RefusesWhatTheKeyDidNotSign) {
  const TestKey key;
  const TestKey other;
  const std::string payload = feed_payload(sample);
  std::string tampered = payload;
  tampered.replace(tampered.find("1.2.0"), 5, "9.2.0");
  nlohmann::json flipped = nlohmann::json::parse(key.document(payload));
  auto sig = *base64_decode(flipped["signature"].get<std::string>());
  sig[10] = static_cast<char>(sig[10] ^ 1);
  flipped["signature"] = base64_encode(sig);

  struct Case {
    const char* name;
    std::string document;
    std::string public_key;
    const char* needle;
  };
  const Case cases[] = {
      {"another key", other.document(payload), key.public_b64(), "signature does not verify"},
      {"payload changed", feed_document(tampered, key.sign(payload)), key.public_b64(), "signature does not verify"},
      {"signature bit flipped", flipped.dump(), key.public_b64(), "signature does not verify"},
      {"signature cut", feed_document(payload, key.sign(payload).substr(0, 63)), key.public_b64(), "malformed signature"},
      {"key placeholder", key.document(payload), "unset", "no usable launcher update public key"},
      {"key too short", key.document(payload), base64_encode(std::string(31, 'k')), "no usable launcher update public key"},
      {"key not base64", key.document(payload), "not a key!", "no usable launcher update public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_feed(c.document, c.public_key);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().full_text().find(c.needle), std::string::npos) << got.error().full_text();
  }
}

TEST(ReadFeed, RefusesMalformedSignedPayloads) {
  const TestKey key;
  const auto with = [](auto edit) {
    nlohmann::ordered_json p = nlohmann::ordered_json::parse(feed_payload(sample));
    edit(p);
    return p.dump();
  };
  struct Case {
    const char* name;
    std::string payload;
    const char* needle;
  };
  const Case cases[] = {
      {"not json", "{", "payload is not a JSON object"},
      {"array", "[]", "payload is not a JSON object"},
      {"format 2", with([](auto& p) { p["format"] = 2; }), "unknown feed format"},
      {"format missing", with([](auto& p) { p.erase("format"); }), "unknown feed format"},
      {"other product", with([](auto& p) { p["product"] = "other"; }), "not for this product"},
      {"other platform", with([](auto& p) { p["platform"] = "windows-x86_64"; }), "not for this platform"},
      {"release missing", with([](auto& p) { p.erase("release"); }), "no release entry"},
      {"release a string", with([](auto& p) { p["release"] = "1.2.0"; }), "release is not an object"},
      {"version 1.2", with([](auto& p) { p["release"]["version"] = "1.2"; }), "version is not X.Y.Z"},
      {"version number", with([](auto& p) { p["release"]["version"] = 1; }), "version is not X.Y.Z"},
      {"file with slash", with([](auto& p) { p["release"]["file"] = "../x"; }), "not a plain name"},
      {"file missing", with([](auto& p) { p["release"].erase("file"); }), "not a plain name"},
      {"digest upper case", with([](auto& p) { p["release"]["sha256"] = std::string(64, 'A'); }), "sha256"},
      {"digest short", with([](auto& p) { p["release"]["sha256"] = std::string(63, 'a'); }), "sha256"},
      {"size negative", with([](auto& p) { p["release"]["size"] = -1; }), "size is not a whole number"},
      {"size fraction", with([](auto& p) { p["release"]["size"] = 1.5; }), "size is not a whole number"},
      {"size text", with([](auto& p) { p["release"]["size"] = "12"; }), "size is not a whole number"},
      {"size zero", with([](auto& p) { p["release"]["size"] = 0; }), "size out of range"},
      {"size above limit", with([](auto& p) { p["release"]["size"] = release_size_limit + 1; }), "size out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_feed(key.document(c.payload), key.public_b64());
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().full_text().find(c.needle), std::string::npos) << got.error().full_text();
  }
}

TEST(ReadFeed, RefusesDocumentsThatAreNotSignedFeeds) {
  const TestKey key;
  const std::string payload = feed_payload(sample);
  const std::string sig_b64 = base64_encode(key.sign(payload));
  struct Case {
    const char* name;
    std::string document;
    const char* needle;
  };
  const Case cases[] = {
      {"empty", "", "not a signed feed document"},
      {"html", "<html></html>", "not a signed feed document"},
      {"bare payload", payload, "not a signed feed document"},
      {"signature missing", R"({"payload":")" + base64_encode(payload) + R"("})", "not a signed feed document"},
      {"payload not base64", R"({"payload":"%%%%","signature":")" + sig_b64 + R"("})", "malformed payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_feed(c.document, key.public_b64());
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().full_text().find(c.needle), std::string::npos) << got.error().full_text();
  }
}

}  // namespace
}  // namespace pelko::installer
