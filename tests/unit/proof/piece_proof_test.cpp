/*
 * Tags bytes held in memory piece by piece under a fresh key, then checks that a copy is proven
 * only when its size and each piece in its place agree. Copies are plain vectors read through a
 * callback, so a test can flip a bit, swap pieces, cut the end off or make a read fail. The
 * outcome has two layers: an error when a read fails, otherwise a bool that says whether the copy
 * is proven.
 */
#include "proof/piece_proof.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quorrel {
namespace {

// Two pieces and a short third one, of pseudo-random bytes (no two pieces alike).
std::vector<std::uint8_t> three_pieces() {
  std::vector<std::uint8_t> bytes(2 * PROOF_PIECE + 1000);
  // The state must not start at zero: shifts and XORs would keep it there and all bytes would be
  // 0. The fixed seed gives the same bytes on each run.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (std::uint8_t& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<std::uint8_t>(state >> 32);
  }
  return bytes;
}

// A copy in memory, tagged piece by piece as a file's would be.
CopyPieceTagger tagger_of(const ProofKey& key, const std::vector<std::uint8_t>& copy) {
  // The closure keeps references, so key and copy must outlive it.
  return [&key, &copy](std::uint64_t offset,
                       std::size_t length) -> std::expected<std::optional<PieceTag>, IoFailure> {
    // No tag means the copy ends before this piece does, which is a different answer from a failed
    // read.
    if (offset + length > copy.size()) return std::nullopt;
    return key.tag(std::span<const std::uint8_t>(copy.data() + offset, length));
  };
}

TEST(PieceProof, TagsTakenWhileWritingProveTheSameBytesAndNoOthers) {
  const auto original = three_pieces();
  const ProofKey key = ProofKey::fresh();
  BackgroundPieceTags background(key, original, 2);
  background.wait_for(PROOF_PIECE);  // the first piece, at least
  const std::vector<PieceTag> tags = background.finish();
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_NE(tags[0], tags[1]);

  struct Case {
    const char* name;
    std::size_t changed_at;  // SIZE_MAX: nothing changed
    bool proven;
  } cases[] = {
      {"the same bytes", SIZE_MAX, true},
      {"first byte", 0, false},
      {"last byte of the first piece", PROOF_PIECE - 1, false},
      {"first byte of the second piece", PROOF_PIECE, false},
      {"last byte of the short piece", 2 * PROOF_PIECE + 999, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto copy = original;
    if (c.changed_at != SIZE_MAX) copy[c.changed_at] ^= 0x01;  // one bit
    for (unsigned threads : {1u, 3u}) {
      auto proven = copy_has_tags(copy.size(), tags, tagger_of(key, copy), threads);
      ASSERT_TRUE(proven.has_value());
      EXPECT_EQ(*proven, c.proven) << threads << " thread(s)";
    }
  }

  // Two pieces swapped: every piece is one of the original's, in the wrong place.
  auto swapped = original;
  // Both copies read from original, not from swapped, so the second still finds the first piece's
  // bytes.
  std::memcpy(swapped.data(), original.data() + PROOF_PIECE, PROOF_PIECE);
  std::memcpy(swapped.data() + PROOF_PIECE, original.data(), PROOF_PIECE);
  EXPECT_FALSE(*copy_has_tags(swapped.size(), tags, tagger_of(key, swapped), 2));
  // Another size, a copy that ends early.
  auto longer = original;
  // 3 * PROOF_PIECE + 1 bytes make four pieces against three tags.
  longer.resize(3 * PROOF_PIECE + 1);
  EXPECT_FALSE(*copy_has_tags(longer.size(), tags, tagger_of(key, longer), 2));
  auto shorter = original;
  shorter.resize(2 * PROOF_PIECE);
  // The size passed is the original's, so the sizes agree; the third piece, 1000 bytes at 2 *
  // PROOF_PIECE, gets no tag from the callback.
  EXPECT_FALSE(*copy_has_tags(original.size(), tags, tagger_of(key, shorter), 2));
}

TEST(PieceProof, EachProofHasAKeyOfItsOwn) {
  const std::string text = "the same piece";
  std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(text.data()),
                                      text.size());
  const ProofKey first = ProofKey::fresh();
  EXPECT_EQ(first.tag(piece), first.tag(piece));
  EXPECT_NE(first.tag(piece), ProofKey::fresh().tag(piece));
  // Read in parts, the tag is the same as given whole.
  PieceTagStream parts(first);
  parts.update(piece.first(3));
  parts.update(piece.subspan(3));
  EXPECT_EQ(parts.finish(), first.tag(piece));
}

TEST(PieceProof, EmptyBytesHaveNoPiecesAndAReadFailureEndsTheProof) {
  const ProofKey key = ProofKey::fresh();
  EXPECT_TRUE(BackgroundPieceTags(key, {}, 2).finish().empty());
  EXPECT_TRUE(*copy_has_tags(
      0, {},
      [](std::uint64_t, std::size_t) -> std::expected<std::optional<PieceTag>, IoFailure> {
        ADD_FAILURE() << "an empty copy has nothing to read";
        return std::nullopt;
      },
      2));

  const auto original = three_pieces();
  const auto tags = BackgroundPieceTags(key, original, 2).finish();
  auto failing = [&](std::uint64_t offset,
                     std::size_t length) -> std::expected<std::optional<PieceTag>, IoFailure> {
    // Only the second piece fails to read; the others match their tags, so no mismatch can hide
    // the error.
    if (offset == PROOF_PIECE) return std::unexpected(IoFailure::from_system_code(5));
    return tagger_of(key, original)(offset, length);
  };
  auto proven = copy_has_tags(original.size(), tags, failing, 1);
  ASSERT_FALSE(proven.has_value());
  EXPECT_EQ(proven.error().code(), 5);
}

}  // namespace
}  // namespace quorrel
