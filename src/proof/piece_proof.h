#pragma once
// A proof that a copy of some bytes, made where other processes can change
// it (the staged installer file), holds exactly those bytes, at a fraction
// of the cost of a cryptographic hash: a keyed universal hash with a key that
// is fresh for each proof and never leaves the process. The hash is GHASH,
// the polynomial hash of AES-GCM's authentication (taken as the GCM tag of
// the bytes given as additional data, with a random AES-128 key and nonce),
// over each piece of PROOF_PIECE bytes of the original and of the copy; the
// copy is proven when every piece's tag is the original's.
//
// Why it proves the same as a digest comparison, for anyone who can change
// the copy but cannot read this process's memory: the key is drawn after
// the original is known and is never shown, and no tag is ever shown, so a
// changed piece must match a tag it has not seen under a key it does not
// know. For two different pieces of at most m 16-byte blocks, GHASH's tags
// are equal for at most m + 1 of the 2^128 hash keys, so one changed piece
// (any change at all, however chosen) passes with a chance of at most
// (m + 1) / 2^128: below 2^-108 for 8 MiB pieces, whatever the size of the
// whole (a changed copy must pass on every changed piece at once).

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "errors/io_failure.h"

namespace quorrel {

inline constexpr std::size_t PROOF_PIECE = std::size_t{8} << 20;

using PieceTag = std::array<std::uint8_t, 16>;

// The number of pieces of a range of `size` bytes (the last may be short).
inline std::size_t piece_count(std::uint64_t size) {
  return static_cast<std::size_t>((size + PROOF_PIECE - 1) / PROOF_PIECE);
}

// One proof's key. Copies share it; it may be used from several threads at
// once. A random generator or cipher that fails is an internal fault.
class ProofKey {
 public:
  static ProofKey fresh();

  // The tag of one piece, given whole.
  PieceTag tag(std::span<const std::uint8_t> piece) const;

 private:
  friend class PieceTagStream;
  struct Material;
  std::shared_ptr<const Material> material_;
};

// The tag of one piece that is read in parts.
class PieceTagStream {
 public:
  explicit PieceTagStream(const ProofKey& key);
  PieceTagStream(const PieceTagStream&) = delete;
  PieceTagStream& operator=(const PieceTagStream&) = delete;
  ~PieceTagStream();

  void update(std::span<const std::uint8_t> bytes);
  // The tag of everything given since construction or the last finish; the
  // stream starts a new piece afterwards.
  PieceTag finish();

 private:
  const ProofKey& key_;
  void* context_ = nullptr;  // EVP_CIPHER_CTX
};

// How many threads a proof reads its copy with at most: the processor's
// cores, up to eight (on a 15-core host, 1 GiB from the page cache: 0.072 s
// on two, 0.037 s on four, 0.021 s on eight).
unsigned proof_threads();

// How many threads tag the original while the caller writes it: enough to
// stay ahead of the write (one GHASH thread runs at about 10 GB/s), at most
// three, leaving the other cores to the write and the rest of the system.
inline unsigned proof_tagging_threads() {
  const unsigned cores = proof_threads();
  return cores <= 2 ? 1u : cores - 1 < 3 ? cores - 1 : 3u;
}

// The pieces of bytes in memory tagged by threads of their own while the
// caller does something else with them (writes them), so that the caller
// can learn which bytes are tagged and may be given back. Pieces are taken
// in order. The threads are joined by finish() or the destructor.
class BackgroundPieceTags {
 public:
  BackgroundPieceTags(const ProofKey& key, std::span<const std::uint8_t> bytes, unsigned threads);
  BackgroundPieceTags(const BackgroundPieceTags&) = delete;
  BackgroundPieceTags& operator=(const BackgroundPieceTags&) = delete;
  ~BackgroundPieceTags();

  // Blocks until every byte before `end` is tagged.
  void wait_for(std::size_t end);
  // Waits for all pieces and returns their tags, in order.
  std::vector<PieceTag> finish();

 private:
  void work();
  void join();

  const ProofKey key_;
  const std::span<const std::uint8_t> bytes_;
  std::vector<PieceTag> tags_;
  std::vector<char> done_;
  std::size_t next_ = 0;         // the next piece to take (under mutex_)
  std::size_t done_prefix_ = 0;  // pieces [0, done_prefix_) are tagged (under mutex_)
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> threads_;
};

// Tags one piece of a copy: [offset, offset + length). nullopt when the copy
// does not hold that many bytes there; a failure ends the proof.
using CopyPieceTagger = std::function<std::expected<std::optional<PieceTag>, IoFailure>(
    std::uint64_t offset, std::size_t length)>;

// Whether a copy of `size` bytes has the tags `expected` (see
// BackgroundPieceTags): every piece tagged through `tag_piece`, on up to
// `threads` threads (the caller's among them). A failure of any piece is
// returned (the first in the order of the pieces).
std::expected<bool, IoFailure> copy_has_tags(std::uint64_t size,
                                             const std::vector<PieceTag>& expected,
                                             const CopyPieceTagger& tag_piece, unsigned threads);

}  // namespace quorrel
