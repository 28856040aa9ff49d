/*
 * Checks the incremental SHA-1 hash and its hex text against fixed digests. A hash is created,
 * takes bytes through any number of updates, and gives its digest once through finish. The tests
 * vary how the bytes are split, interleave two hashes, move one halfway and use one after finish.
 */
#include "platform/sha1.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tervold::platform {
namespace {

// Piece sizes are used in rotation and the last is cut to what remains; an empty list means one
// piece. At least one size must be nonzero, or the offset never advances. Empty text skips the
// loop, so finish runs without any update.
std::string hash_in_pieces(std::string_view text, const std::vector<size_t>& pieces) {
  auto sha1 = Sha1::create();
  EXPECT_TRUE(sha1.ok()) << sha1.error().message;
  size_t offset = 0;
  for (size_t i = 0; offset < text.size(); ++i) {
    const size_t n =
        std::min(pieces.empty() ? text.size() : pieces[i % pieces.size()], text.size() - offset);
    EXPECT_TRUE(sha1->update(text.substr(offset, n)).ok());
    offset += n;
  }
  auto digest = sha1->finish();
  EXPECT_TRUE(digest.ok()) << digest.error().message;
  return digest ? to_hex(*digest) : std::string();
}

TEST(Sha1Test, KnownDigestsHoweverTheBytesArrive) {
  // The published test vectors, fed whole and in pieces that fall on and
  // across the hash's 64-byte blocks.
  struct Case {
    std::string text;
    std::string_view digest;
  };
  // The 56-byte text leaves no room in its block for the padding byte and 8-byte length (56 + 1 +
  // 8 = 65), so padding spills into a second block.
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // With 63, 64, 65 the updates end at bytes 63, 127 and 192: short of a block, across one, then
  // exactly on a boundary.
  const std::vector<std::vector<size_t>> splits = {{}, {1}, {63, 64, 65}, {8192}, {7, 8192, 1}};
  for (const auto& c : cases) {
    for (const auto& split : splits) {
      SCOPED_TRACE(std::to_string(c.text.size()) + " bytes in pieces of " +
                   (split.empty() ? std::string("all") : std::to_string(split.front())));
      EXPECT_EQ(hash_in_pieces(c.text, split), c.digest);
    }
  }
}

TEST(Sha1Test, EmptyPiecesChangeNothing) {
  auto sha1 = Sha1::create();
  ASSERT_TRUE(sha1.ok());
  ASSERT_TRUE(sha1->update({}).ok());
  ASSERT_TRUE(sha1->update(std::string_view("ab")).ok());
  ASSERT_TRUE(sha1->update({}).ok());
  ASSERT_TRUE(sha1->update(std::string_view("c")).ok());
  auto digest = sha1->finish();
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(to_hex(*digest), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1Test, HashesAreIndependentAndMoveWithTheirState) {
  auto first = Sha1::create();
  auto second = Sha1::create();
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE(first->update(std::string_view("a")).ok());
  ASSERT_TRUE(second->update(std::string_view("x")).ok());
  // The move comes after "a" was taken in, so the digest of "abc" appears only if that partial
  // state travels along.
  Sha1 moved = std::move(*first);
  ASSERT_TRUE(moved.update(std::string_view("bc")).ok());
  EXPECT_EQ(to_hex(*moved.finish()), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // sha1 of "x"
  EXPECT_EQ(to_hex(*second->finish()), "11f6ad8ec52a2984abaafd7c3b516503785c2072");
}

TEST(Sha1Test, AFinishedHashTakesNothingMore) {
  auto sha1 = Sha1::create();
  ASSERT_TRUE(sha1.ok());
  ASSERT_TRUE(sha1->finish().ok());
  auto more = sha1->update(std::string_view("abc"));
  ASSERT_FALSE(more.ok());
  EXPECT_EQ(more.error().message, "cannot compute SHA-1: the hash is already finished");
  EXPECT_FALSE(sha1->finish().ok());
}

TEST(Sha1Test, HexIsFortyLowerCaseDigits) {
  Sha1Digest digest{};
  // The cast wraps modulo 256: index 7 gives 0xfb, index 8 gives 264 - 256 = 0x08, which also
  // needs its leading zero printed.
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 13 + 0xa0);
  EXPECT_EQ(to_hex(digest), "a0adbac7d4e1eefb0815222f3c495663707d8a97");
}

}  // namespace
}  // namespace tervold::platform
