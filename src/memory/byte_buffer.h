#pragma once
// ByteBuffer: one contiguous, growable byte buffer for a response body.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "verify/blake2b.h"
#include "verify/sha256.h"

namespace quorrel {

// Owns one contiguous block of bytes. Reserving ahead (from a Content-Length)
// places the whole body in one block that is never moved afterwards; growth
// beyond the reservation doubles the block (remapped without copying where
// the platform can). Large blocks are whole pages, huge pages where the
// system offers them. Movable, not copyable. Running out of memory while
// bytes arrive is an internal fault.
//
// A buffer can keep the SHA-256 of its contents up to date as bytes arrive,
// so that a large body is hashed while it is still in the cache instead of
// in a second pass over memory. Large buffers are hashed by a thread of their
// own, one piece behind the receiver, so that receiving and hashing overlap;
// the digest asked for is always that of all the contents.
class ByteBuffer {
 public:
  ByteBuffer();
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  // Makes room for at least `capacity` bytes in total when the memory can be
  // had; otherwise changes nothing (the buffer then grows as it fills).
  void reserve(std::size_t capacity);

  // Appends bytes at the end.
  void append(std::span<const std::uint8_t> bytes);

  // A writable region of at least `min_room` bytes after the current end, for
  // receiving directly into the buffer; commit() then claims what was filled.
  std::span<std::uint8_t> prepare(std::size_t min_room);
  void commit(std::size_t filled);

  void clear();

  // Tells the buffer that its first `bytes` bytes will not be read again:
  // the memory of the whole pages among them is given back to the system
  // where the platform allows it (their contents are unspecified from then
  // on; the size and a kept digest stay as they are). A no-op for small
  // heap blocks and on Windows.
  void release_front(std::size_t bytes);

  // From now on keeps the SHA-256 of the contents current (including what
  // is already there). A buffer moved into this one is hashed whole.
  void keep_sha256();
  // The digest of the contents as lower-case hexadecimal, when kept.
  std::optional<std::string> sha256_hex() const;

  // As keep_sha256, and keeps the BLAKE2b-512 of the contents as well (what
  // a publisher's prehashed signature signs), in the same way: inline for
  // small buffers, one piece behind the receiver on a thread of its own for
  // large ones (one thread for both digests would fall behind the network).
  void keep_blake2b512();
  // The BLAKE2b-512 of the contents, when kept.
  std::optional<std::array<std::uint8_t, 64>> blake2b512() const;

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  bool move_block_to(std::size_t capacity);
  void grow_to(std::size_t capacity);
  void release_block();
  void hash_new_bytes();
  void settle_hashers();

  class Hasher;
  class Prefaulter;
  void stop_prefaulting();

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool paged_ = false;  // the block is page memory, not heap
  // Set while the digest is kept. Hashes the contents up to size_, inline or
  // on its own thread; settled (caught up and idle) before the block moves,
  // is released, or is read for the digest.
  std::unique_ptr<Hasher> hasher_;
  // The same for the BLAKE2b-512, when it is kept (always beside hasher_).
  std::unique_ptr<Hasher> blake_hasher_;
  // Set while a reserved block's pages are being touched ahead of the
  // receiver; stopped before the block moves, is released or loses pages.
  std::unique_ptr<Prefaulter> prefaulter_;
};

}  // namespace quorrel
