#include "base/sha256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace pelko::base {
namespace {

std::string digest_of(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.finish_hex();
}

TEST(Sha256Test, KnownDigestsInLowerCaseHex) {
  struct Case {
    std::string bytes;
    std::string_view hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string("\0\xff", 2), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},  // any byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digest_of(c.bytes), c.hex) << c.hex;
  }
}

// Pieces of any size, empty ones among them, give the digest of the whole; so does a moved state.
TEST(Sha256Test, PiecesAndMovesGiveTheDigestOfTheWhole) {
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7 + 3);
  const std::string whole = digest_of(bytes);
  for (const std::size_t piece : {1u, 3u, 63u, 64u, 65u, 4096u}) {
    SCOPED_TRACE(piece);
    Sha256 sha;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      sha.update(std::string_view(bytes).substr(at, piece));
      sha.update(std::string_view());
    }
    Sha256 moved(std::move(sha));
    EXPECT_EQ(moved.finish_hex(), whole);
  }
}

}  // namespace
}  // namespace pelko::base
