#include "platform/shell/asset_server.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>

#include "app_context/app_context.hpp"
#include "platform/shell/policy.hpp"

namespace pelko::shell {
namespace {

const AssetTable& table = app_context::ui_assets;

std::string ui_file(std::string_view path) {
  std::ifstream in(std::string(PELKO_UI_DIR) + std::string(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string hash_source(const std::string& bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_sha256(), nullptr);
  std::array<unsigned char, 64> b64{};
  const int n = EVP_EncodeBlock(b64.data(), md.data(), static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n)) + "'";
}

TEST(AssetTable, HoldsTheSevenFilesWithTheirBytesAndTypes) {
  struct Case {
    std::string_view path, type;
  };
  const Case cases[] = {
      {"/alpine.min.js", "text/javascript"}, {"/fonts/Outfit-VariableFont_wght.ttf", "font/ttf"},
      {"/index.html", "text/html"},          {"/logo.png", "image/png"},
      {"/main.js", "text/javascript"},       {"/sentry.min.js", "text/javascript"},
      {"/styles.css", "text/css"},
  };
  ASSERT_EQ(table.assets.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& asset = table.assets[i];
    EXPECT_EQ(asset.path, cases[i].path) << "sorted by path";
    EXPECT_EQ(asset.content_type, cases[i].type) << asset.path;
    const auto plain = decompress(asset);
    ASSERT_TRUE(plain) << asset.path;
    EXPECT_EQ(*plain, ui_file(asset.path)) << asset.path;
  }
}

TEST(AssetTable, ScriptHashesAreThoseOfTheThreeScriptsInPathOrder) {
  ASSERT_EQ(table.script_hashes.size(), 3U);
  const std::array<std::string_view, 3> scripts{"/alpine.min.js", "/main.js", "/sentry.min.js"};
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(table.script_hashes[i], hash_source(ui_file(scripts[i]))) << scripts[i];
    EXPECT_EQ(table.script_hashes[i].size(), 53U);
  }
  EXPECT_TRUE(table.hashes_for("/index.html").empty());
}

TEST(AssetTable, LookupIsExact) {
  const std::string_view misses[] = {"/Index.html", "index.html", "/index.html/", "/fonts", "", "/index.htm"};
  for (const auto path : misses) EXPECT_EQ(table.find(path), nullptr) << path;
  ASSERT_NE(table.find("/fonts/Outfit-VariableFont_wght.ttf"), nullptr);
}

TEST(AssetServer, ServesAssetsAndFallsBackToThePageWithItsPolicy) {
  const std::string policy = app_context::security_policy();
  const std::string page_policy = served_policy(policy, table.script_hashes, {});
  const std::string markup = ui_file("/index.html");
  struct Case {
    std::string_view request;
    std::string_view served_as;  // the file whose bytes come back
    std::string_view type;
    bool has_policy;
  };
  const Case cases[] = {
      {"/index.html", "/index.html", "text/html", true},
      {"/main.js", "/main.js", "text/javascript", false},
      {"/styles.css", "/styles.css", "text/css", false},
      {"/logo.png", "/logo.png", "image/png", false},
      {"/fonts/Outfit%2DVariableFont_wght.ttf", "/fonts/Outfit-VariableFont_wght.ttf", "font/ttf", false},
      {"/%6Dain.js", "/main.js", "text/javascript", false},
      {"/nothing-here", "/index.html", "text/html", true},
      {"/", "/index.html", "text/html", true},
      {"/MAIN.JS", "/index.html", "text/html", true},
      {"/main.js%", "/index.html", "text/html", true},
      {"/main.js%zz", "/index.html", "text/html", true},
      {"/main.js%00", "/index.html", "text/html", true},
  };
  for (const auto& c : cases) {
    const auto served = serve_asset(table, policy, c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->body, ui_file(c.served_as)) << c.request;
    EXPECT_EQ(served->content_type, c.type) << c.request;
    EXPECT_EQ(served->policy.has_value(), c.has_policy) << c.request;
    if (c.has_policy) {
      EXPECT_EQ(*served->policy, page_policy) << c.request;
    }
  }
  EXPECT_NE(markup.find("<html"), std::string::npos);
}

TEST(AssetServer, PercentDecoding) {
  struct Case {
    std::string_view in;
    std::optional<std::string> out;
  };
  const Case cases[] = {{"/a%20b", "/a b"}, {"/%2f", "//"}, {"/plain", "/plain"}, {"/%4", std::nullopt},
                        {"%", std::nullopt}, {"/%g1", std::nullopt}, {"/%00", std::nullopt}, {"/%C3%A9", "/\xC3\xA9"}};
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pelko::shell
